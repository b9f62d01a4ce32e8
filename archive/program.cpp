#include "archive/program.h"

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "archive/collection.h"
#include "archive/file_drivers.h"
#include "archive/header.h"
#include "archive/names.h"
#include "archive/run_status.h"
#include "blocks/block_format.h"
#include "platform/file_system.h"
#include "platform/terminal.h"
#include "step/arithmetic_coder.h"

#include "archive/version.h"
#include "core/ring_buffer.h"

namespace {

// One format text, printed with the constant 5 (the default level).
const char kUsage[] =
    "%s\n"
    "Compresses files and directory trees; extracts and compares them again.\n"
    "\n"
    "To compress or extract, drop a file or folder on the zorvel icon.\n"
    "The output will be put in the same folder as the input.\n"
    "\n"
    "Or from a command window: To compress:\n"
    "  zorvel -level file               (compresses to file.zorvel)\n"
    "  zorvel -level archive files...   (creates archive.zorvel)\n"
    "  zorvel file                      (level -%d, pause when done)\n"
    "level: -0 = store, -1 -2 -3 = faster (uses 35, 48, 59 MB)\n"
    "-4 -5 -6 -7 -8 = smaller (uses 133, 233, 435, 837, 1643 MB)\n"
    "You may also compress directories.\n"
    "\n"
    "To extract or compare:\n"
    "  zorvel -d dir1/archive.zorvel      (extract to dir1)\n"
    "  zorvel -d dir1/archive.zorvel dir2 (extract to dir2)\n"
    "  zorvel archive.zorvel              (extract, pause when done)\n"
    "\n"
    "To view contents: more < archive.zorvel\n"
    "\n";

// Stops the run when a write to the archive failed: the archive is then
// never renamed over its name.
void check_archive_written(FILE* archive, const std::string& name) {
  bool flushed = fflush(archive) == 0;
  if (flushed && !ferror(archive)) return;
  if (flushed) errno = EIO;  // an earlier write failed; its errno is gone
  perror(name.c_str());
  throw_message(nullptr);
}

// The ending .zorvel in any letter case, after at least one character.
bool names_an_archive(const std::string& name) {
  size_t len = name.size();
  return len > 7 && name[len - 7] == '.' && names_equal_nocase(name.c_str() + len - 6, "zorvel");
}

// Only a terminal can press ENTER, so the wait is for one; its prompt goes
// where the user sees it: standard output when that is the terminal, else
// the controlling terminal (`zorvel f >log` must not sit there silently),
// else standard error.
void wait_for_enter() {
  const char prompt[] = "\nClose this window or press ENTER to continue...\n";
  fflush(stdout);
  if (is_terminal(stdout)) {
    fputs(prompt, stdout);
    fflush(stdout);
  } else if (FILE* tty = open_controlling_terminal()) {
    fputs(prompt, tty);
    fclose(tty);
  } else {
    fputs(prompt, stderr);
  }
  getchar();
}

void run(std::vector<std::string>& args, bool& pause_when_done) {
  bool extract = false;
  if (!args.empty() && args[0].size() == 2 && args[0][0] == '-') {
    char c = args[0][1];
    if (c >= '0' && c <= '8')
      compression_level = c - '0';
    else if (c == 'd')
      extract = true;
    else
      throw_message("Valid options are -0 through -8 or -d\n");
    args.erase(args.begin());
    pause_when_done = false;
  }
  if (args.empty()) {
    printf(kUsage, zorvel_banner, 5);
    throw_message(nullptr);
  }
  std::string archive_name = args[0];
  CoderMode mode = CoderMode::compress;
  if (names_an_archive(archive_name) || extract) {
    mode = CoderMode::decompress;
  } else {
    // "tree/" (as tab completion gives it) is archived as tree.zorvel.
    while (archive_name.size() > 1 && archive_name.back() == '/') archive_name.pop_back();
    archive_name += ".zorvel";
  }

  FileList list;
  // The archive being created: written under a temporary name beside it and
  // renamed over the archive name only when complete, so that a stop never
  // destroys an existing archive nor leaves a partial one.
  PendingFile pending;
  FILE* archive = nullptr;
  if (mode == CoderMode::compress) {
    CollectedFiles files;
    int n = 0;
    // The first of several arguments names the archive: archived too when it
    // exists, passed over silently when it does not.
    for (size_t i = 0; i < args.size(); i++)
      n += collect_argument(files, args[i].c_str(), !(i == 0 && args.size() > 1), archive_name.c_str());
    if (n == 0) throw_message("Nothing to compress\n");
    // Where creating the archive itself would fail (a directory's name, a
    // write-protected file), so does creating it beside.
    if (can_replace(archive_name.c_str())) archive = pending.create(nullptr, archive_name.c_str());
    if (!archive) {
      perror(archive_name.c_str());
      throw_message(nullptr);
    }
    write_header(archive, archive_name.c_str(), files.header_list, files.path_list, list);
  } else {
    archive = fopen(archive_name.c_str(), "rb");
    if (!archive) {
      perror(archive_name.c_str());
      throw_message(nullptr);
    }
    read_header(archive, archive_name.c_str(), list);
  }

  history.set_size(model_mem() * 8);
  long total = 0;
  for (int i = 0; i < list.n; i++) total += list.sizes[i];
  ArithmeticCoder coder(mode, archive);
  if (mode == CoderMode::compress) {
    for (int i = 0; i < list.n; i++) {
      printf("\n%d/%d  Filename: %s (%ld bytes)\n", i + 1, list.n, list.name(i), long(list.sizes[i]));
      compress_file(list.name(i), list.sizes[i], coder);
      check_archive_written(archive, archive_name);
    }
    coder.flush();
    printf("\nTotal %ld bytes compressed to %ld bytes.\n", total, coder.archive_size());
    if (!pending.commit(true)) {
      perror(archive_name.c_str());
      throw_message(nullptr);
    }
  } else {
    std::string prefix = target_prefix(archive_name.c_str(), args.size() > 1 ? args[1].c_str() : nullptr);
    for (int i = 0; i < list.n; i++) {
      bool safe;
      std::string path = prefix + output_name(list.name(i), safe);
      bool last = i == list.n - 1;
      try {
        if (safe)
          extract_file(path.c_str(), list.sizes[i], coder, prefix.size(), last);
        else
          skip_file(path.c_str(), list.sizes[i], coder, unsafe_name_problem(list.name(i)), last);
      } catch (const StreamDamage& e) {
        // The file in hand is gone; the ones before it decoded from the same
        // stream, which holds no checksum that could clear them.
        fflush(stdout);
        fprintf(stderr, "%s\n", e.msg);
        if (i > 0) fprintf(stderr, "The %d file(s) extracted before it may be wrong: the archive has no checksum\n", i);
        throw_message(nullptr);
      }
    }
    fclose(archive);
  }
  resource_monitor.report();
}

}  // namespace

int zorvel_main(int argc, char** argv) {
  // Messages go to standard error, unbuffered; whole lines of standard output
  // leave at once, so that when both streams share one file or pipe every
  // message stands after the lines printed before it.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  install_signal_cleanup();
  set_progress_display(is_terminal(stdout));
  std::vector<std::string> raw(argv + 1, argv + argc);
  std::vector<std::string> args = expand_wildcards(raw);
  bool pause_when_done = args.size() <= 1;
  int status = kExitDone;
  try {
    run(args, pause_when_done);
    if (run_incomplete()) status = kExitIncomplete;
  } catch (const ZorvelError& e) {
    fflush(stdout);
    if (e.msg) fprintf(stderr, "%s\n", e.msg);
    status = kExitFatal;
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    fprintf(stderr, "Out of memory\n");
    status = kExitFatal;
  }
  if (pause_when_done && is_terminal(stdin)) wait_for_enter();
  fflush(stdout);
  return status;
}
