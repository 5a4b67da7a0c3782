#include "kestrel/platform/host/SandboxProbe.h"

#include <fcntl.h>
#include <semaphore.h>

#include <cerrno>
#include <string>

bool NamedSemaphoreRefused(const char* name)
{
    const std::string path = std::string("/") + (name ? name : "");
    // A name this probe made is given back, so that no run leaves one behind; one that was there
    // before (another player's probe) is only opened.
    sem_t* semaphore = ::sem_open(path.c_str(), O_CREAT | O_EXCL, 0600, 0);
    const bool made = semaphore != SEM_FAILED;
    if (!made && errno == EEXIST) semaphore = ::sem_open(path.c_str(), 0);
    if (semaphore == SEM_FAILED) return true;
    ::sem_close(semaphore);
    if (made) ::sem_unlink(path.c_str());
    return false;
}
