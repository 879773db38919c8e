/*
 * Defines TestDialog's message map once, so that several files can include its header.
 */
#include "test_dialog.h"

namespace afx_test {

BEGIN_MESSAGE_MAP(TestDialog, CDialog)
ON_BN_CLICKED(kStartId, OnStart)
ON_BN_CLICKED(kStopId, OnStop)
ON_MESSAGE(WM_TEST_VALUE, OnTestValue)
END_MESSAGE_MAP()

}  // namespace afx_test
