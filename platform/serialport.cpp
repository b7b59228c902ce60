// Implemented in full by the serial layer change.
#include "platform/serialport.h"
