#include <omu.h>
