// <stdio.h>: part of the OMU-OS C library; everything is declared in omu.h.
#include <omu.h>

