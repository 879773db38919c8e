// The program's dialog as a benchmark drives it: buttons pressed by id, the status line read,
// whether a receiver runs.
#pragma once

#include <string>

#include "TellvaneDlg.h"

namespace bench_support {

class DrivenDialog : public CTellvaneDlg {
public:
    void click(int id) { SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    std::string status() const
    {
        std::string text;
        m_stcStatus.GetWindowText(text);
        return text;
    }
    bool receiving() const { return m_pReceiver != NULL; }
};

}  // namespace bench_support
