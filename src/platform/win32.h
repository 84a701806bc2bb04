// The one way this library includes <windows.h>. Its ANSI/wide switch macros
// (CopyFile, DeleteFile, ...) would silently rename Env's members in any
// translation unit that sees both, so they are removed here for all of them;
// Win32 code calls the explicit ...A functions.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CopyFile
#undef CreateDirectory
#undef DeleteFile
#undef MoveFile
// A 16-bit Windows relic that would rename Env::GetFreeSpace.
#undef GetFreeSpace

#endif  // _WIN32
