#include "../secret.h"
