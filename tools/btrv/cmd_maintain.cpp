// btrv index add, index drop, check, recover: maintenance through the engine's Create
// Supplemental Index (31) and Drop Index (32) and its check and salvage routine.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "create/file_layout.h"
#include "engine/btrv_check.h"
#include "engine/protocol.h"
#include "platform/rtl/files.h"
#include "tools/btrv/commands.h"
#include "tools/btrv/common.h"
#include "tools/btrv/engine_file.h"
#include "tools/btrv/errors.h"

namespace btrv::tool {

namespace {

// Key numbers of Create Supplemental Index and Drop Index with this bit: the number is
// the one given (create), the other keys keep theirs (drop).
constexpr std::int16_t kKeyNumberGiven = 0x80;
constexpr std::uint16_t kSegmentedFlag = key_spec::kSegmentedFlag;
// Set on each segment SegmentSpec builds, since the key's type is passed as an extended type code.
constexpr std::uint16_t kExtendedFlag = 0x0100;

// Elapsed time on standard error while one long engine call runs (a terminal only, after
// a second, not with --quiet): the call itself reports no progress.
class Ticker {
 public:
  // Starts the worker only when Quiet is off and standard error is a terminal. Otherwise thread_
  // stays unjoinable, which is how the destructor knows there is nothing to stop. Starting it in
  // the body matters: thread_ is declared before the mutex, condition and flags, and all of them
  // must exist before the worker runs.
  explicit Ticker(std::string Label) : label_(std::move(Label)) {
    if (Globals().Quiet || !isatty(STDERR_FILENO)) return;
    thread_ = std::thread([this] {
      auto start = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> lock(mutex_);
      while (!done_) {
        // Wakes four times a second to redraw the line, or at once when the destructor signals.
        // The lock is released while waiting, so the destructor can set done_.
        wake_.wait_for(lock, std::chrono::milliseconds(250));
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds >= 1 && !done_) {
          std::fprintf(stderr, "\r%s ... %.0f s", label_.c_str(), seconds);
          shown_ = true;
        }
      }
      // Ends the redrawn line, but only if one was drawn: a call shorter than a second leaves no
      // trace. It tells that the call returned, not that it succeeded.
      if (shown_) std::fputs(" done\n", stderr);
    });
  }
  ~Ticker() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex, so the worker either sees it in its loop test or is already waiting
      // when the notify comes; the signal cannot fall between the two.
      done_ = true;
    }
    wake_.notify_one();
    // The worker uses the members of this object, so it must end before they are destroyed.
    thread_.join();
  }

 private:
  std::string label_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool shown_ = false;
};

// ---- index add ---------------------------------------------------------------------------

struct IndexAddOptions {
  std::string File;
  LayoutOptions Layout;
  std::vector<std::string> Segments;
  bool Duplicates = false, Modifiable = false, Descending = false, CaseInsensitive = false;
  // Below 0 means not given; 0 is a real key number.
  int Number = -1;
  // Below 0 means not given; 0 is a real null byte.
  int NullValue = -1;
};

// A segment: a field of the layout ("Name"), or "POSITION:LENGTH:TYPE" counted from 1.
TKeySpec SegmentSpec(const std::string& Spec, const Description& Layout, const std::string& Label) {
  // Gets position, length and type from the layout or from the text, then turns the type into the
  // engine's code. Flags such as duplicates or descending are left to RunIndexAdd.
  TKeySpec s;
  TBTRVDataType type;
  std::size_t colon = Spec.find(':');
  if (colon == std::string::npos) {
    const FieldDescription* f = Layout.FindField(Spec);
    if (!f) {
      std::string known;
      for (const FieldDescription& k : Layout.Fields)
        if (!IsFiller(k.Name)) known += (known.empty() ? "" : ", ") + k.Name;
      throw ToolError(Label + ": index add: no field named '" + Spec + "' (the fields: " + known +
                      "; or give POSITION:LENGTH:TYPE)");
    }
    // Field offsets count from 0 and key positions from 1: a field at offset 4 gets position 5.
    s.Position = static_cast<std::uint16_t>(f->Offset + 1);
    s.Length = static_cast<std::uint16_t>(f->Size);
    type = f->Type;
  } else {
    std::size_t second = Spec.find(':', colon + 1);
    if (second == std::string::npos) UsageError("a segment is FIELD or POSITION:LENGTH:TYPE: '" + Spec + "'");
    std::optional<TBTRVDataType> t = DataTypeByName(Spec.substr(second + 1));
    // Checked outside the try below, so that this message is not replaced by the general one about
    // the segment's form.
    if (!t) UsageError("unknown data type '" + Spec.substr(second + 1) + "' in segment '" + Spec + "'");
    type = *t;
    try {
      s.Position = static_cast<std::uint16_t>(std::stoi(Spec.substr(0, colon)));
      // For "5:20:ZString" the colons are at 1 and 4, so the length is the 4 - 1 - 1 = 2
      // characters from index 2, "20". Text that does not start with a number, or one too large
      // for an int, makes stoi throw.
      s.Length = static_cast<std::uint16_t>(std::stoi(Spec.substr(colon + 1, second - colon - 1)));
    } catch (const std::exception&) {
      UsageError("a segment is FIELD or POSITION:LENGTH:TYPE: '" + Spec + "'");
    }
  }
  std::int32_t engineType = BTRVDataTypeToBTRVExtendedType[type];
  // Tested while still 32 bits wide, before the cast to one byte could hide the marker for types
  // without a key form.
  if (engineType == kNoEngineKeyType) throw ToolError(Label + ": index add: " + DataTypeName(type) + " cannot be a key");
  s.ExtendedType = static_cast<std::uint8_t>(engineType);
  s.Flags = kExtendedFlag;
  return s;
}

// Builds one key specification per segment, in the order given, and sends them as a single
// request. All segments are resolved before the exclusive open, so a mistyped one fails before the
// file is taken.
int RunIndexAdd(const IndexAddOptions& O) {
  if (O.Segments.empty()) UsageError("index add needs at least one --segment");
  Target file = ResolveTarget(O.File, O.Layout);
  Description layout = EffectiveLayout(file, ReadStatistics(file));
  std::vector<std::uint8_t> request;
  for (std::size_t i = 0; i < O.Segments.size(); ++i) {
    TKeySpec s = SegmentSpec(O.Segments[i], layout, file.Label);
    // The options describe the whole key, so their flags are repeated on every segment.
    if (O.Duplicates) s.Flags |= 0x0001;
    if (O.Modifiable) s.Flags |= 0x0002;
    if (O.Descending) s.Flags |= 0x0040;
    if (O.CaseInsensitive) s.Flags |= 0x0400;
    if (O.NullValue >= 0) {
      s.Flags |= 0x0008;
      s.NullValue = static_cast<std::uint8_t>(O.NullValue);
    }
    // Marks that another segment follows. With three segments the first two carry it and the last
    // does not, which is what ends the key.
    if (i + 1 < O.Segments.size()) s.Flags |= kSegmentedFlag;
    std::uint8_t bytes[key_spec::kSize] = {};
    s.Write(bytes);
    request.insert(request.end(), bytes, bytes + key_spec::kSize);
  }
  EngineFile handle(file.Path, EngineFile::Mode::Exclusive, file.Label);
  std::array<std::uint8_t, protocol::kKeyBufferSize + 1> key{};
  auto length = static_cast<std::uint16_t>(request.size());
  // With --number 5 the engine gets 0x80 | 5 = 0x85. Without the option it gets plain 0 and picks
  // the number itself, so --number 0 (0x80) is not the same as leaving it out.
  std::int16_t number = O.Number >= 0 ? static_cast<std::int16_t>(kKeyNumberGiven | O.Number) : 0;
  std::int16_t status;
  {
    // Lives only in this block, so its line is finished before an error or the result is printed.
    Ticker ticker("index add");
    status = handle.Call(protocol::kOpCreateIndex, request.data(), length, key.data(), number);
  }
  if (status != protocol::kStatusOk) StatusError(file.Label, "index add", status);
  if (!Globals().Quiet) {
    // Read after the call, so the count includes the new key. Only the low byte of KeyCount is
    // used as the count.
    TFileSpec spec = TFileSpec::Read(handle.Stat().data());
    std::cerr << fmt::format("{}: key added, the file has {} keys\n", file.Label, spec.KeyCount & 0xFF);
  }
  return kExitOk;
}

// ---- index drop --------------------------------------------------------------------------

struct IndexDropOptions {
  std::string File, Key;
  LayoutOptions Layout;
  bool KeepNumbers = false;
};

// The key may be given by number or name; FindKey resolves it against the layout before the file
// is opened exclusively.
int RunIndexDrop(const IndexDropOptions& O) {
  Target file = ResolveTarget(O.File, O.Layout);
  Description layout = EffectiveLayout(file, ReadStatistics(file));
  const KeyDescription& key = FindKey(layout, O.Key, file.Label);
  EngineFile handle(file.Path, EngineFile::Mode::Exclusive, file.Label);
  std::array<std::uint8_t, protocol::kKeyBufferSize + 1> buffer{};
  // The operation takes no data: this gives the call a valid pointer to go with a length of 0.
  std::uint8_t none[1] = {};
  std::uint16_t length = 0;
  // Dropping key 2 sends 2, or 0x82 with --keep-numbers so that the later keys are not renumbered.
  auto number = static_cast<std::int16_t>(key.Number | (O.KeepNumbers ? kKeyNumberGiven : 0));
  std::int16_t status = handle.Call(protocol::kOpDropIndex, none, length, buffer.data(), number);
  if (status != protocol::kStatusOk) StatusError(file.Label, fmt::format("index drop {}", O.Key), status);
  if (!Globals().Quiet) std::cerr << fmt::format("{}: key {} dropped\n", file.Label, key.Number);
  return kExitOk;
}

// ---- check, recover ----------------------------------------------------------------------

struct CheckOptions {
  std::string File, Out;
};

// Serves both commands, which differ in the output path, the messages and the exit status.
int RunCheck(const CheckOptions& O, bool Recover) {
  std::string path = ExpandFileName(O.File);
  if (!FileExists(path)) throw ToolError(O.File + ": no such file");
  // An empty path asks for a check alone; a path makes the same routine copy the records it can
  // read.
  std::string out = Recover ? ExpandFileName(O.Out) : std::string();
  if (Recover && FileExists(out)) throw ToolError(O.Out + ": recover: the file exists (nothing is overwritten)");
  TBTRVCheckSummary summary;
  std::int16_t status;
  {
    Ticker ticker(Recover ? "recover" : "check");
    // Problem lines go to standard output, while the ticker and the summary use standard error, so
    // the list can be redirected by itself.
    status = BTRVCheckFile(EngineName(path), out, [](const std::string& Line) { std::cout << Line << "\n"; }, &summary);
  }
  const char* operation = Recover ? "recover" : "check";
  // The I/O error status is let through because here it stands for damage found, reported below
  // with the counts. Any other failure ends the command.
  if (status != protocol::kStatusOk && status != protocol::kStatusIOError) StatusError(O.File, operation, status);
  std::string counts = fmt::format("{} records, {} damaged, {} index entries, {} problems", summary.Records,
                                   summary.Damaged, summary.IndexEntries, summary.Problems);
  // Damage in the source is expected here, so both statuses that get this far count as success.
  // The summary is printed even with --quiet, since it tells how many records were saved.
  if (Recover) {
    std::cerr << fmt::format("{}: {}; {} records copied to {}\n", O.File, counts, summary.Salvaged, O.Out);
    return kExitOk;
  }
  if (status == protocol::kStatusOk) {
    if (!Globals().Quiet) std::cerr << fmt::format("{}: no problem found ({})\n", O.File, counts);
    return kExitOk;
  }
  std::cerr << fmt::format("btrv: {}: check: the file is damaged ({})\n", O.File, counts);
  return kExitFailure;
}

}  // namespace

// Each command's options live in a shared_ptr: the parser writes into the fields later, after this
// function has returned, and the copy held by the OnRun callback keeps them alive until then.
void AddMaintenanceCommands(CLI::App& App) {
  CLI::App* index = App.add_subcommand("index", "Add or drop a key of a data file");
  index->require_subcommand(1);
  index->footer("Example: btrv index add --dict db customers --segment City --duplicates");

  auto add = std::make_shared<IndexAddOptions>();
  CLI::App* a = index->add_subcommand("add", "Add a key (the engine's Create Supplemental Index)");
  a->add_option("file", add->File, "Data file (a table name with --dict)")->required();
  AddLayoutOptions(a, add->Layout);
  // The order of the segments is their order in the key, the first being the most significant.
  a->add_option("--segment,-s", add->Segments, "A segment: a field of the layout, or POSITION:LENGTH:TYPE")
      ->required();
  a->add_flag("--duplicates", add->Duplicates, "The key allows duplicates");
  a->add_flag("--modifiable", add->Modifiable, "The key's value may change");
  a->add_flag("--descending", add->Descending, "Descending order");
  a->add_flag("--case-insensitive", add->CaseInsensitive, "Letter case ignored (texts)");
  a->add_option("--null", add->NullValue, "Leave out records whose key is all this byte");
  // The upper limit, 118 (0x76), stays below the 0x80 bit that RunIndexAdd adds, so number and
  // flag cannot overlap.
  a->add_option("--number", add->Number, "The key number (default: the lowest free one)")->check(CLI::Range(0, 118));
  a->footer("Example: btrv index add parts.dat --segment 5:20:ZString --duplicates --case-insensitive");
  OnRun(a, [add] { return RunIndexAdd(*add); });

  auto drop = std::make_shared<IndexDropOptions>();
  CLI::App* d = index->add_subcommand("drop", "Drop a key (the engine's Drop Index)");
  d->add_option("file", drop->File, "Data file (a table name with --dict)")->required();
  d->add_option("key", drop->Key, "Key number or name")->required();
  AddLayoutOptions(d, drop->Layout);
  d->add_flag("--keep-numbers", drop->KeepNumbers, "The keys after it keep their numbers");
  d->footer("Example: btrv index drop parts.dat 2");
  OnRun(d, [drop] { return RunIndexDrop(*drop); });

  auto check = std::make_shared<CheckOptions>();
  CLI::App* c = App.add_subcommand("check", "Check a data file: records, keys, counters; each problem a line");
  c->add_option("file", check->File, "Data file")->required();
  c->footer("Example: btrv check parts.dat");
  OnRun(c, [check] { return RunCheck(*check, false); });

  // A separate object from the one for check, though of the same type, so the two commands do not
  // share their arguments.
  auto recover = std::make_shared<CheckOptions>();
  CLI::App* r = App.add_subcommand("recover", "Copy every readable record of a damaged file into a new file");
  r->add_option("file", recover->File, "Damaged data file")->required();
  r->add_option("out", recover->Out, "New data file (must not exist)")->required();
  r->footer("Example: btrv recover parts.dat parts-recovered.dat");
  OnRun(r, [recover] { return RunCheck(*recover, true); });
}

}  // namespace btrv::tool
