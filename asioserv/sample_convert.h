// Conversion of the worker's 64-bit float samples into the container of a
// driver channel's sample type, with the gain. Portable; no allocation.
#pragma once
#include <cstddef>
#include <cstdint>

namespace asioserv {

// How a sample type code lays out one sample. Codes are the driver
// interface's; bytes 0 marks a type that cannot be played (DSD, unknown).
struct SampleFormat {
  int bytes = 0;
  int bits = 0;
  bool is_float = false;
  bool big_endian = false;
  bool is_dsd = false;
};

SampleFormat sample_format(long type);

// Writes frames samples of one channel: src[0], src[stride], ... times gain,
// as the type's samples back to back at dest. Integers are rounded to the
// nearest value; every type is clipped to full scale; NaN plays as silence.
void convert_samples(const double* src, size_t stride, size_t frames, double gain, long type, void* dest);

}  // namespace asioserv
