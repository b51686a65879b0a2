// A worker that misbehaves on request: it answers each request by the next
// entry of a script from its environment and records every request's bytes.
//
// LOWPATH_FAKE_SCRIPT: entries separated by ';', one per request, each a list
// of steps separated by ','. An empty or missing entry answers a request that
// wants a reply with success and nothing for one that does not. Steps:
//   ok            status 1, no payload
//   reply=S:HEX   status S, payload HEX
//   fail=TEXT     status 0, payload TEXT
//   echo          status 1, the request's payload
//   raw=HEX       these bytes as they are
//   zero          a zero-byte write: the reader sees the stream end
//   sleep=MS      pause
//   silent        no reply; go on reading requests
//   exit=CODE     end at once
//   hang          stop reading and stay alive (for at most 30 s)
//   attach        maps the section an AttachSharedStream request hands over
//   poke=F:V      writes V into the mapped section's worker-owned field F
//                 (read, unheard, state, heartbeat, clock_seq, buffer_frames,
//                 switch_stamp, switch_period, unheard_next) or its written
// LOWPATH_FAKE_LOG: file that receives every request, header and payload.
// LOWPATH_FAKE_ON_EOF: "linger=MS" stays MS milliseconds after the input ends.
// LOWPATH_FAKE_CONTROL: a file that holds these three (one a line, after the
// LOWPATH_FAKE_GENERATION they came with) for the workers launched before
// they were set: the component keeps spare workers, and a spare reads the
// script in force when it is next asked, from its first entry, as if it had
// been launched then.
// OfferSharedStream is answered "Unknown command 15" outside the script, as an
// older worker answers it, unless LOWPATH_FAKE_SHARED is set.
//
// With none of these set it only answers, and is the transport benchmark's
// echo peer: what a request costs it per request is reading the frame and
// writing the reply, so the environment is read once, at the start.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/shared_stream.h"

namespace {

std::string env(const char* name) {
  char buffer[32768];
  DWORD n = GetEnvironmentVariableA(name, buffer, sizeof(buffer));
  return n && n < sizeof(buffer) ? std::string(buffer, n) : std::string();
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The lines of the control file, or none.
std::vector<std::string> control_file_lines(const std::string& path) {
  if (path.empty()) return {};
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(f, buffer, sizeof(buffer), &n, nullptr) && n) text.append(buffer, n);
  CloseHandle(f);
  return split(text, '\n');
}

HANDLE in = nullptr;
HANDLE out = nullptr;

bool read_exact(void* buffer, DWORD n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n) {
    DWORD got = 0;
    if (!ReadFile(in, p, n, &got, nullptr) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

void put(const std::string& bytes) {
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string reply(uint32_t status, const std::string& payload) {
  std::string frame(8, '\0');
  for (int i = 0; i < 4; ++i) {
    frame[i] = static_cast<char>(status >> (8 * i));
    frame[4 + i] = static_cast<char>(payload.size() >> (8 * i));
  }
  return frame + payload;
}

uint32_t u32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t u64(const uint8_t* p) {
  return u32(p) | static_cast<uint64_t>(u32(p + 4)) << 32;
}

// The section an attach mapped, as a worker whose driver scribbles on it.
protocol::SharedStreamHeader* section = nullptr;

void poke(const std::string& field, uint64_t v) {
  if (!section) return;
  protocol::SharedStreamHeader& h = *section;
  const auto v32 = static_cast<uint32_t>(v);
  if (field == "written") h.written.store(v);
  if (field == "read") h.read.store(v);
  if (field == "unheard") h.unheard.store(v);
  if (field == "state") h.state.store(v32);
  if (field == "heartbeat") h.heartbeat.store(v);
  if (field == "clock_seq") h.clock_seq.store(v32);
  if (field == "buffer_frames") h.buffer_frames.store(v32);
  if (field == "switch_stamp") h.switch_stamp.store(v);
  if (field == "switch_period") h.switch_period.store(v);
  if (field == "unheard_next") h.unheard_next.store(v);
}

}  // namespace

int main() {
  in = GetStdHandle(STD_INPUT_HANDLE);
  out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::vector<std::string> script = split(env("LOWPATH_FAKE_SCRIPT"), ';');
  std::string log_path = env("LOWPATH_FAKE_LOG");
  std::string on_eof = env("LOWPATH_FAKE_ON_EOF");
  std::string generation = env("LOWPATH_FAKE_GENERATION");
  const std::string control_path = env("LOWPATH_FAKE_CONTROL");
  const bool shared = !env("LOWPATH_FAKE_SHARED").empty();
  HANDLE log = INVALID_HANDLE_VALUE;
  auto open_log = [&] {
    if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
    log = log_path.empty()
              ? INVALID_HANDLE_VALUE
              : CreateFileA(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, 0, nullptr);
  };
  open_log();

  std::vector<uint8_t> payload;
  for (size_t index = 0;; ++index) {
    uint8_t header[12];
    if (!read_exact(header, sizeof(header))) break;
    std::vector<std::string> control = control_file_lines(control_path);
    if (control.size() >= 4 && control[0] != generation) {
      generation = control[0];
      script = split(control[1], ';');
      on_eof = control[2];
      log_path = control[3];
      open_log();
      index = 0;
    }
    payload.resize(u32(header + 8));
    if (!payload.empty() && !read_exact(payload.data(), static_cast<DWORD>(payload.size()))) break;
    if (log != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(log, header, sizeof(header), &written, nullptr);
      if (!payload.empty()) WriteFile(log, payload.data(), static_cast<DWORD>(payload.size()), &written, nullptr);
    }
    // A worker of the pipe exchanges only: the shared stream's offer is
    // refused as unknown, outside the script, so scripts stay as they were.
    if (u32(header + 4) == 15 && u32(header) == 0 && !shared) {
      put(reply(0, "Unknown command 15"));
      --index;
      continue;
    }
    std::string entry = index < script.size() ? script[index] : std::string();
    if (entry.empty()) {
      if (u32(header) == 0) put(reply(1, ""));
      continue;
    }
    for (const std::string& step : split(entry, ',')) {
      size_t eq = step.find('=');
      std::string verb = step.substr(0, eq);
      std::string arg = eq == std::string::npos ? std::string() : step.substr(eq + 1);
      if (verb == "ok") {
        put(reply(1, ""));
      } else if (verb == "reply") {
        size_t colon = arg.find(':');
        put(reply(std::stoul(arg.substr(0, colon)), from_hex(arg.substr(colon + 1))));
      } else if (verb == "fail") {
        put(reply(0, arg));
      } else if (verb == "echo") {
        put(reply(1, std::string(payload.begin(), payload.end())));
      } else if (verb == "raw") {
        put(from_hex(arg));
      } else if (verb == "zero") {
        put("");
      } else if (verb == "sleep") {
        Sleep(std::stoul(arg));
      } else if (verb == "exit") {
        ExitProcess(std::stoul(arg));
      } else if (verb == "attach" && payload.size() >= 16) {
        HANDLE mapping = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(u64(payload.data())));
        section = static_cast<protocol::SharedStreamHeader*>(
            MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(protocol::SharedStreamHeader)));
      } else if (verb == "poke") {
        size_t colon = arg.find(':');
        poke(arg.substr(0, colon), std::stoull(arg.substr(colon + 1)));
      } else if (verb == "hang") {
        Sleep(30000);
        ExitProcess(3);
      }
      // "silent" and unknown steps write nothing.
    }
  }
  if (on_eof.rfind("linger=", 0) == 0) Sleep(std::stoul(on_eof.substr(7)));
  return 0;
}
