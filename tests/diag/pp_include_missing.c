#include "pp_missing.h"
