// The journal on the device's floor may not include the device.
#include "device/operations.h"
