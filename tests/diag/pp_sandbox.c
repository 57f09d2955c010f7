// args: --sandbox
#include <stdio.h>
#include "pp_sub/ok.h"
