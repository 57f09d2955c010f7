#ifndef OMU_H
#define OMU_H
#endif
