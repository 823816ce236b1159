// Moved to Common/Client: this forwarding header keeps older includes working.
#pragma once

#include "Common/Client/CProject.h"
