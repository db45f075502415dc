// CTest driver: runs a command (normally zorv-m68k with a guest program) and
// compares its standard output, standard error and exit status or
// terminating signal with expected values.  The expectations come from
// files and numbers, or from a reference command (the same C source built
// for the host) run with the same input and environment.
//
//   zorv-guest-run [options] --run N WORD1..WORDN
// options:
//   --reference N WORD1..WORDN  expected results are those of this command
//   --reference-argv0 NAME      argv[0] given to the reference command
//   --expect-stdout FILE        expected standard output (default: empty)
//   --expect-stderr FILE        expected standard error (default: empty)
//   --expect-status N           expected exit status (default 0)
//   --expect-signal N           expected terminating signal
//   --ignore-stderr             do not compare standard error
//   --stdin FILE                standard input (default /dev/null)
//   --env NAME=VALUE            set in the environment of both commands
//   --clear-env                 start both commands from an empty environment
//   --timeout SECONDS           kill the command after this long (default 60)
// Exit status: 0 when everything matches, 1 on a mismatch, 2 on errors.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Outcome {
  std::string out, err;
  std::string status;  // "exit N", "signal N" or "timeout"
};

struct Options {
  std::vector<std::string> run, reference;
  std::optional<std::string> reference_argv0;
  std::optional<std::string> stdout_file, stderr_file;
  std::string expect_status = "exit 0";
  bool ignore_stderr = false;
  std::string stdin_file = "/dev/null";
  std::vector<std::string> env;
  bool clear_env = false;
  int timeout = 60;
};

[[noreturn]] void die(const char *what)
{
  std::fprintf(stderr, "zorv-guest-run: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

std::optional<std::string> read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string read_fd(int fd)
{
  std::string s;
  char buf[65536];
  if (lseek(fd, 0, SEEK_SET) < 0)
    die("lseek");
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      die("read");
    if (n == 0)
      return s;
    s.append(buf, static_cast<size_t>(n));
  }
}

int temp_file()
{
  char name[] = "/tmp/zorv-guest-run.XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0)
    die("mkstemp");
  unlink(name);
  return fd;
}

std::vector<std::string> child_environment(const Options &o)
{
  std::vector<std::string> env;
  if (!o.clear_env)
    for (char **e = environ; *e; e++)
      env.emplace_back(*e);
  for (const std::string &set : o.env) {
    std::string name = set.substr(0, set.find('=') + 1);
    std::erase_if(env, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
    env.push_back(set);
  }
  return env;
}

// Runs argv (argv[0] is the file run unless argv0 replaces the name it sees)
// with outputs in temporary files; never leaves the child behind.
Outcome run(const Options &o, const std::vector<std::string> &argv, const std::optional<std::string> &argv0)
{
  int in = open(o.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    die(o.stdin_file.c_str());
  int out = temp_file(), err = temp_file();
  std::vector<std::string> env = child_environment(o);
  std::vector<char *> cargv, cenv;
  for (const std::string &a : argv)
    cargv.push_back(const_cast<char *>(a.c_str()));
  if (argv0)
    cargv[0] = const_cast<char *>(argv0->c_str());
  cargv.push_back(nullptr);
  for (const std::string &e : env)
    cenv.push_back(const_cast<char *>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0)
    die("fork");
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // A guest that dies of a core-dumping signal leaves no core in the build tree.
    struct rlimit no_core = {0, 0};
    getrlimit(RLIMIT_CORE, &no_core);
    no_core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &no_core);
    execve(argv[0].c_str(), cargv.data(), cenv.data());
    std::fprintf(stderr, "zorv-guest-run: cannot run %s: %s\n", argv[0].c_str(), std::strerror(errno));
    _exit(127);
  }
  close(in);

  Outcome r;
  int status = 0;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  long pause_ns = 100000;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid)
      break;
    if (w < 0 && errno != EINTR)
      die("waitpid");
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= o.timeout) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.status = "timeout";
      break;
    }
    timespec pause = {0, pause_ns};
    nanosleep(&pause, nullptr);
    if (pause_ns < 20000000)
      pause_ns *= 2;
  }
  if (r.status.empty())
    r.status = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                   : "exit " + std::to_string(WEXITSTATUS(status));
  r.out = read_fd(out);
  r.err = read_fd(err);
  close(out);
  close(err);
  return r;
}

void show(const char *label, const std::string &s)
{
  constexpr size_t kShown = 4096;
  std::fprintf(stderr, "---- %s (%zu bytes) ----\n%.*s%s\n", label, s.size(),
               static_cast<int>(std::min(s.size(), kShown)), s.data(), s.size() > kShown ? "\n[...]" : "");
}

bool compare(const char *what, const std::string &expected, const std::string &actual)
{
  if (expected == actual)
    return true;
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
    at++;
  std::fprintf(stderr, "zorv-guest-run: %s differs from byte %zu on\n", what, at);
  show("expected", expected);
  show("actual", actual);
  return false;
}

bool take_words(int argc, char **argv, int &i, std::vector<std::string> &words)
{
  if (i + 1 >= argc)
    return false;
  char *end;
  long n = std::strtol(argv[++i], &end, 10);
  if (*end || n < 1 || n > argc - i - 1)
    return false;
  for (long k = 0; k < n; k++)
    words.emplace_back(argv[++i]);
  return true;
}

int usage()
{
  std::fputs("usage: zorv-guest-run [options] --run N WORD1..WORDN (see the source for the options)\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char **argv)
{
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--run") {
      if (!take_words(argc, argv, i, o.run))
        return usage();
    } else if (a == "--reference") {
      if (!take_words(argc, argv, i, o.reference))
        return usage();
    } else if (a == "--reference-argv0" && has_value) {
      o.reference_argv0 = argv[++i];
    } else if (a == "--expect-stdout" && has_value) {
      o.stdout_file = argv[++i];
    } else if (a == "--expect-stderr" && has_value) {
      o.stderr_file = argv[++i];
    } else if (a == "--expect-status" && has_value) {
      o.expect_status = std::string("exit ") + argv[++i];
    } else if (a == "--expect-signal" && has_value) {
      o.expect_status = std::string("signal ") + argv[++i];
    } else if (a == "--ignore-stderr") {
      o.ignore_stderr = true;
    } else if (a == "--stdin" && has_value) {
      o.stdin_file = argv[++i];
    } else if (a == "--env" && has_value && std::strchr(argv[i + 1], '=')) {
      o.env.emplace_back(argv[++i]);
    } else if (a == "--clear-env") {
      o.clear_env = true;
    } else if (a == "--timeout" && has_value) {
      o.timeout = std::atoi(argv[++i]);
    } else {
      return usage();
    }
  }
  if (o.run.empty())
    return usage();

  Outcome expected;
  expected.status = o.expect_status;
  if (!o.reference.empty()) {
    expected = run(o, o.reference, o.reference_argv0);
    if (expected.status == "timeout") {
      std::fputs("zorv-guest-run: the reference command timed out\n", stderr);
      return 2;
    }
  }
  for (auto [file, text] : {std::pair{&o.stdout_file, &expected.out}, std::pair{&o.stderr_file, &expected.err}}) {
    if (!*file)
      continue;
    auto content = read_file(**file);
    if (!content) {
      std::fprintf(stderr, "zorv-guest-run: cannot read %s\n", (*file)->c_str());
      return 2;
    }
    *text = *content;
  }

  Outcome actual = run(o, o.run, std::nullopt);
  bool ok = compare("standard output", expected.out, actual.out);
  if (!o.ignore_stderr)
    ok = compare("standard error", expected.err, actual.err) && ok;
  if (expected.status != actual.status) {
    std::fprintf(stderr, "zorv-guest-run: expected %s, got %s\n", expected.status.c_str(), actual.status.c_str());
    if (o.ignore_stderr)
      show("standard error", actual.err);
    ok = false;
  }
  return ok ? 0 : 1;
}
