// Entry point of the engine DLL. The engine keeps its state in the sessions
// it hands out, so there is nothing to set up per process or per thread.
#ifdef _WIN32

#include "platform/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ::DisableThreadLibraryCalls(instance);
  return TRUE;
}

#endif  // _WIN32
