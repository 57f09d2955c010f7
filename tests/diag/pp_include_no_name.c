#include stdio.h
