#pragma once

// The Win32 stand-in: everything the system calls of the Windows API, under
// its names and numeric values, implemented on Linux.

#include "platform/win32/wintypes.h"
#include "platform/win32/clipboard.h"
#include "platform/win32/debugapi.h"
#include "platform/win32/folders.h"
#include "platform/win32/globalmem.h"
#include "platform/win32/handles.h"
#include "platform/win32/library.h"
#include "platform/win32/pipe.h"
#include "platform/win32/process.h"
#include "platform/win32/profile.h"
#include "platform/win32/registry.h"
#include "platform/win32/stringapiset.h"
#include "platform/win32/synch.h"
#include "platform/win32/tempfile.h"
#include "platform/win32/timeapi.h"
#include "platform/win32/wingdi.h"
#include "platform/win32/winuser.h"
