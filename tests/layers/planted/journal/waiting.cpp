// The journal calls the system itself instead of through platform/.
#include <unistd.h>
