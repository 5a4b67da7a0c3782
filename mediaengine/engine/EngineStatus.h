#pragma once
#include <cstdint>

// Status codes of every engine operation; 0 is success.
enum EngineStatus : int32_t {
    END_OF_PERIOD = -1,
    SUCCESS = 0,
    ASYNC_OPERATION_IN_PROGRESS = 1,
    END_OF_FILE = 2,  // named "EOF"
    DECODER_FAILED = 3,
    FILE_NOT_FOUND = 5,
    GENERIC_ERROR = 6,
    OUT_OF_MEMORY = 11,
    PARSE_ERROR = 12,
    UNSUPPORTED_CONFIG = 15,
    INVALID_PARAMETER = 18,
    INVALID_OPERATION = 19,
    COMPONENT_CREATION_FAILURE = 27,
    OPERATION_ABORTED = 40,
    NO_TIMELINE = 74,
    INTERNAL_ERROR = 61,
};

// The status's name ("SUCCESS", "EOF", ...), or null for an unknown code.
const char* EngineStatusName(int32_t status);
