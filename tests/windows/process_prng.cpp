// bcryptprimitives.dll for wine 8, which lacks it: programs built with a
// current Rust import ProcessPrng from it for their random numbers. Put beside
// such a program, it answers from the system generator that wine does have.
// Windows 10 and later ship the real DLL, so nothing of this is packaged.
#include <windows.h>
#include <bcrypt.h>

extern "C" __declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
    while (size > 0) {
        const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return FALSE;
        data += chunk;
        size -= chunk;
    }
    return TRUE;
}
