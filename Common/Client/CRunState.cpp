/*
 * Defines the single process-wide instance that the threads share.
 */
#include "Common/Client/CRunState.h"

CRunState RunState;
