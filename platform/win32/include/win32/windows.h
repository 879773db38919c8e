// The whole Win32 subset in one include.
#pragma once

#include "win32/comm.h"
#include "win32/dos_devices.h"
#include "win32/messages.h"
#include "win32/sync.h"
#include "win32/types.h"
