#ifndef TARGET
#error TARGET must be defined
#endif
