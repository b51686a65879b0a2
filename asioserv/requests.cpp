/*
 * Turns request payloads into checked values, and refuses a bad one by throwing WorkerError with
 * text that names the command or channel. The decoders count on a payload length that was checked
 * beforehand, so they test values only. Channel lists are held against the open driver's count and
 * sample types before their numbers are passed on. A payload too long to be read gets its refusal
 * as a returned string instead, and samples go straight into the caller's ring.
 */
#include "asioserv/requests.h"

#include <cmath>
#include <cstring>

#include "asioserv/sample_convert.h"

namespace asioserv {

using Command = protocol::WorkerCommand;

uint32_t list_drivers_flag(const uint8_t* payload, size_t length) {
  uint32_t flag = protocol::decode_request<Command::ListDrivers>(payload, length);
  if (flag > 2) throw WorkerError("ListDrivers: the flag is " + std::to_string(flag) + ", expected 0, 1 or 2");
  return flag;
}

float volume_gain(const uint8_t* payload, size_t length) {
  float gain = protocol::decode_request<Command::SetVolume>(payload, length);
  // NaN needs the isfinite test, since NaN < 0 is false; a gain above 1 passes.
  if (!std::isfinite(gain) || gain < 0)
    throw WorkerError("SetVolume: the gain " + std::to_string(gain) + " is not a finite factor of 0 or more");
  return gain;
}

protocol::StreamConfig stream_config(const uint8_t* payload, size_t length) {
  protocol::StreamConfig config = protocol::decode_request<Command::ConfigureStream>(payload, length);
  if (config.rate == 0) throw WorkerError("ConfigureStream: a sample rate of 0 Hz");
  if (!protocol::playable_rate(config.rate))
    throw WorkerError("ConfigureStream: a sample rate of " + protocol::rate_text(config.rate) +
                      " Hz, outside the 1 to " + protocol::rate_text(protocol::kMaxSampleRate) + " Hz a stream takes");
  if (config.frames == 0) throw WorkerError("ConfigureStream: a buffer of 0 frames");
  return config;
}

std::vector<long> checked_channels(const std::vector<uint32_t>& list, const DriverOutputs& driver) {
  std::vector<long> channels;
  for (uint32_t c : list) {
    // Numbered from 1, as the user sees the channels.
    std::string channel =
        "Output channel " + std::to_string(uint64_t{c} + 1) + " of the ASIO driver \"" + driver.name + "\"";
    // Comes before the cast to long, which has 32 bits on Windows: 4294967295 is refused here
    // rather than reaching the driver as -1.
    if (c >= static_cast<uint32_t>(driver.count))
      throw WorkerError(channel + " does not exist: the driver has " + std::to_string(driver.count) +
                        " output channels");
    for (long earlier : channels)
      if (earlier == static_cast<long>(c)) throw WorkerError(channel + " is listed twice");
    long type = driver.sample_type(static_cast<long>(c));
    SampleFormat format = sample_format(type);
    if (format.is_dsd) throw WorkerError(channel + " takes DSD samples, which cannot be played from PCM");
    if (format.bytes == 0)
      throw WorkerError(channel + " has a sample type unknown to this program (" + std::to_string(type) + ")");
    channels.push_back(static_cast<long>(c));
  }
  return channels;
}

std::string skipped_refusal(uint32_t command, uint32_t length, const FrameRing* ring) {
  if (command == static_cast<uint32_t>(Command::WriteSamples)) {
    // Must come first, as the frame size below is taken from the ring: with 2 channels a frame is
    // 16 bytes, so 16000 bytes are 1000 frames.
    if (!ring) return "WriteSamples: no stream is configured";
    return "WriteSamples: " + std::to_string(length / (ring->channels() * sizeof(double))) +
           " frames sent, more than the " + std::to_string(ring->capacity()) +
           " frames the buffer holds; all were dropped";
  }
  // An empty result means the length itself passed the check, so the general text is used.
  std::string bad = protocol::check_payload_length(command, length, ring ? ring->channels() * sizeof(double) : 0);
  return bad.empty() ? std::string(protocol::command_name(command)) + ": a payload of " + std::to_string(length) +
                           " bytes is too long"
                     : bad;
}

void queue_samples(FrameRing& ring, const uint8_t* payload, size_t length) {
  size_t frames = length / (ring.channels() * sizeof(double));
  // Declared out here so that anything samples_of stages in it lives through the write.
  std::vector<double> staged;
  const double* samples = protocol::samples_of(payload, length, staged);
  // A partial write stays queued although the call throws: of 480 frames with room for 400, the
  // first 400 still play, so sending all 480 again would repeat them.
  size_t taken = ring.write(samples, frames);
  if (taken < frames)
    throw WorkerError("WriteSamples: " + std::to_string(frames) + " frames sent, room for " + std::to_string(taken) +
                      "; the rest was dropped");
}

}  // namespace asioserv
