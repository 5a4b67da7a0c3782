#pragma once
#include <pthread.h>

// Initialises a POSIX mutex of the recursive kind; the error of creating its
// attributes, 0 on success.
int InitRecursiveMutex(pthread_mutex_t* mutex);
