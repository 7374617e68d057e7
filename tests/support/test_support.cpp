/*
 * Runs command-line tools, chiefly ffmpeg and ffprobe, as child processes and turns their output
 * into values a test can compare. The movie helpers build an argument list, hand it to run() and
 * judge the result by exit status, captured text or both. decode_frames calls probe_video first,
 * because raw video output carries no dimensions to cut it by. The other functions work on files,
 * folders and pictures in memory. Nothing is kept between calls: results are returned by value.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
  // holds the real directory name afterwards.
  std::string pattern = (fs::temp_directory_path() / "quarvel-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, a failed removal is ignored instead of thrown out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Forks, wires three pipes to the child's standard streams, then serves all three from one poll
// loop until both outputs are closed and the input is used up. Only then is the child reaped. A
// program that cannot be started is reported through exit status 127, not by an exception.
CommandResult run(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::string& stdin_text) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The originals must go after dup2: a child still holding the write end of its own input would
    // never see end of file there.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    // 126 tells a bad working directory from a failed exec, which gives 127.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  // While the parent held a write end of an output pipe, read would never report its end and the
  // loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Feed stdin and drain both outputs together so that no pipe fills up.
  std::size_t fed = 0;
  int in_fd = in_pipe[1];
  // With nothing to feed, closing at once gives the child an immediate end of file.
  if (stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a long text could stall here while the child stalls on a full output
    // pipe, each waiting for the other.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  CommandResult result;
  bool out_open = true, err_open = true;
  char buffer[65536];
  while (out_open || err_open || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        // A write may take only part of the text; fed remembers where the next one resumes.
        const ssize_t w = write(in_fd, stdin_text.data() + fed, stdin_text.size() - fed);
        if (w > 0) fed += static_cast<std::size_t>(w);
        if (w < 0 || fed == stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      // A hang-up wakes poll too; read then returns 0, which retires this stream from the loop.
      const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == out_pipe[0] ? result.out : result.err;
      if (r > 0) {
        sink.append(buffer, static_cast<std::size_t>(r));
      } else {
        (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // For example, a child killed by signal 9 gives 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The output name goes last because ffmpeg applies options to the file that follows them.
bool make_movie(const std::string& output, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-y", "-nostdin", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(output);
  return run(argv).exit_status == 0;
}

// Reads key=value lines in whatever order they come. Fields ffprobe does not report keep their
// defaults, so a width of 0 marks a file without a readable video stream.
VideoInfo probe_video(const std::string& path) {
  VideoInfo info;
  const auto r = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                      "stream=width,height,avg_frame_rate,r_frame_rate,nb_read_frames,codec_name", "-of",
                      "default=noprint_wrappers=1", path});
  std::istringstream lines(r.out);
  std::string line;
  // Turns a fraction into a number: "30000/1001" gives about 29.97, and "0/0" gives 0 instead of a
  // division by zero.
  auto rate = [](const std::string& v) {
    const auto slash = v.find('/');
    if (slash == std::string::npos) return std::atof(v.c_str());
    const double den = std::atof(v.c_str() + slash + 1);
    return den == 0 ? 0.0 : std::atof(v.substr(0, slash).c_str()) / den;
  };
  double r_rate = 0;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "width") info.width = std::atoi(value.c_str());
    if (key == "height") info.height = std::atoi(value.c_str());
    if (key == "nb_read_frames") info.frames = std::atoi(value.c_str());
    if (key == "avg_frame_rate") info.fps = rate(value);
    if (key == "r_frame_rate") r_rate = rate(value);
    if (key == "codec_name") info.codec = value;
  }
  // A stream whose average rate is unknown falls back on r_frame_rate, kept aside because either
  // line may come first.
  if (info.fps == 0) info.fps = r_rate;
  return info;
}

double centred_psnr(const std::vector<Bytes>& decoded, int decoded_width, int decoded_height,
                    const std::vector<Bytes>& source, int width, int height) {
  // The margin on the left: a 48-wide source in a 50-wide decoded frame starts at pixel 1, byte 3
  // of the row.
  const int dx = (decoded_width - width) / 2;
  const int dy = (decoded_height - height) / 2;
  const std::size_t decoded_row = std::size_t{3} * static_cast<std::size_t>(decoded_width);
  const std::size_t row = std::size_t{3} * static_cast<std::size_t>(width);
  double squares = 0.0;
  double count = 0.0;
  for (std::size_t f = 0; f < std::min(decoded.size(), source.size()); ++f) {
    if (dx < 0 || dy < 0 || decoded[f].size() < decoded_row * static_cast<std::size_t>(decoded_height) ||
        source[f].size() < row * static_cast<std::size_t>(height))
      return 0.0;
    for (int y = 0; y < height; ++y)
      for (std::size_t x = 0; x < row; ++x) {
        const double d = static_cast<double>(decoded[f][static_cast<std::size_t>(y + dy) * decoded_row +
                                                        std::size_t{3} * static_cast<std::size_t>(dx) + x]) -
                         source[f][static_cast<std::size_t>(y) * row + x];
        squares += d * d;
        count += 1.0;
      }
  }
  // Mean squared error against the 255 peak: an error of 1 in every component gives about 48.1 dB,
  // and identical frames give infinity. With no samples compared the result is 0.
  return count == 0.0 ? 0.0 : 10.0 * std::log10(255.0 * 255.0 / (squares / count));
}

std::vector<Bytes> decode_frames(const std::string& path, const std::string& pix_fmt, std::string* error) {
  const VideoInfo info = probe_video(path);
  std::vector<Bytes> frames;
  if (info.width <= 0 || info.height <= 0) {
    if (error) *error = "ffprobe found no video stream in " + path;
    return frames;
  }
  const auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-vsync", "passthrough",
                      "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"});
  if (r.exit_status != 0) {
    if (error) *error = r.err;
    return frames;
  }
  // Formats not named below are cut as 3 bytes a pixel, so a new format of another size must be
  // added here.
  int bytes_per_pixel = 3;
  if (pix_fmt == "gray" || pix_fmt == "pal8") bytes_per_pixel = 1;
  if (pix_fmt == "rgb565le" || pix_fmt == "rgb555le" || pix_fmt == "bgr565le" || pix_fmt == "bgr555le")
    bytes_per_pixel = 2;
  if (pix_fmt == "rgba" || pix_fmt == "bgra" || pix_fmt == "argb" || pix_fmt == "abgr") bytes_per_pixel = 4;
  std::size_t frame_size = static_cast<std::size_t>(info.width) * info.height * bytes_per_pixel;
  if (pix_fmt == "pal8") frame_size += 1024;  // rawvideo pal8 carries its palette after each picture
  // A 32x16 rgb24 picture takes 1536 bytes; an incomplete one at the end is dropped.
  for (std::size_t at = 0; at + frame_size <= r.out.size(); at += frame_size)
    frames.emplace_back(r.out.begin() + static_cast<std::ptrdiff_t>(at),
                        r.out.begin() + static_cast<std::ptrdiff_t>(at + frame_size));
  return frames;
}

Bytes decode_audio_s16(const std::string& path, std::string* error) {
  const auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le",
                      "-acodec", "pcm_s16le", "-"});
  if (r.exit_status != 0) {
    if (error) *error = r.err;
    return {};
  }
  return Bytes(r.out.begin(), r.out.end());
}

std::string decode_warnings(const std::string& path) {
  const auto r = run({"ffmpeg", "-nostdin", "-v", "warning", "-i", path, "-f", "null", "-"});
  // The prefix keeps a failed run from passing as a file without warnings, even if ffmpeg printed
  // nothing.
  return r.exit_status == 0 ? r.err : "exit status " + std::to_string(r.exit_status) + ": " + r.err;
}

// A file that cannot be opened reads as empty, so callers that care check file_exists first.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return fs::exists(path); }

std::string shared_media_dir() {
#ifdef SHARED_MEDIA_DIR
  if (fs::is_directory(SHARED_MEDIA_DIR)) return SHARED_MEDIA_DIR;
#endif
  return "";
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  // The iterator throws when the folder is missing, and its order is unspecified, hence the sort.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace test_support
