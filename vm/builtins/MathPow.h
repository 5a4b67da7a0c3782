// The script language's power function on doubles, with its results for special values.
#pragma once

double Math_pow(double base, double exponent);
