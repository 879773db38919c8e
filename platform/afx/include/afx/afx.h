// The class framework in one include, with the Win32 subset beneath it.
#pragma once

#include "win32/windows.h"

#include "afx/app.h"
#include "afx/constants.h"
#include "afx/controls.h"
#include "afx/dc.h"
#include "afx/dialog.h"
#include "afx/message_map.h"
#include "afx/resources.h"
#include "afx/thread.h"
#include "afx/types.h"
#include "afx/wnd.h"
