// Built with -mavx so that the object inspection can prove it detects VEX instructions.
double fftVexProbe(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1]; }
