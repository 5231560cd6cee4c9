#pragma once

/// Writes i / 4 to device_out[i] for i < n with a kernel of this project; 0, or 1 on a GPU error.
int quarters_on_device(double* device_out, int n);
