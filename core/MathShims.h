// One-line math functions that the codec kits and the speech codec call instead of the
// C library's; pow gives the script language's results for special values.
#pragma once

double shimSqrt(double x);
double shimAcos(double x);
double shimExp(double x);
double shimCos(double x);
double shimSin(double x);
double shimAtan(double x);
double shimLog(double x);
double shimFloor(double x);
double shimFabs(double x);
double shimPow(double x, double y);
