#include "pp_sub/ok.h"
#include "pp_sub/bad.h"
