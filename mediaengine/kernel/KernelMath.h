/*
 * Declares double-precision math wrappers and two roundings to a 64-bit integer.
 */
#pragma once
#include <cstdint>

double KernelSin(double x);
double KernelCos(double x);
double KernelExp(double x);
double KernelFabs(double x);
double KernelSqrt(double x);
double KernelCeil(double x);
double KernelFloor(double x);
int64_t KernelLrint(double x);
int64_t KernelLrintf(float x);
