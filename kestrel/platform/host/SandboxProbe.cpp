#include "kestrel/platform/host/SandboxProbe.h"

#include <fcntl.h>
#include <semaphore.h>

#include <string>

bool NamedSemaphoreRefused(const char* name)
{
    const std::string path = std::string("/") + (name ? name : "");
    sem_t* semaphore = ::sem_open(path.c_str(), O_CREAT, 0600, 0);
    if (semaphore == SEM_FAILED) return true;
    ::sem_close(semaphore);
    return false;
}
