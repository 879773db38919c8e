// Where the one application object is kept, apart from CWinApp itself, so that the window side
// can find it without calling up into what the application does.
#pragma once

#include "afx/afx.h"

namespace afx::detail {

// Fails loudly for a second application object.
void register_app(CWinApp& app);
void unregister_app(CWinApp& app);

}  // namespace afx::detail
