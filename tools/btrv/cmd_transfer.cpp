// btrv save and btrv load: records out to and in from the sequential format, CSV (with
// a header row) and JSON Lines.
//
// The sequential format carries each record's bytes whole. CSV and JSON Lines carry the
// fields of the layout (--dict or --layout), one column per field, through the field
// codec; without a layout, one column "record" holds the whole record in base64 (or
// hex). A load runs in transactions of --batch records; when a record is refused, the
// records the run inserted are taken out again, so a failed run loads nothing, unless
// --keep-going, which writes the refused lines to --rejects and loads the rest. A file is
// read and its records encoded on a thread of their own while the engine inserts.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "create/file_layout.h"
#include "engine/protocol.h"
#include "tools/btrv/commands.h"
#include "tools/btrv/common.h"
#include "tools/btrv/csv.h"
#include "tools/btrv/engine_file.h"
#include "tools/btrv/errors.h"
#include "tools/btrv/output.h"
#include "tools/btrv/sequential.h"
#include "tools/btrv/transfer.h"

namespace btrv::tool {

namespace {

enum class TransferFormat { Sequential, Csv, JsonLines };

TransferFormat FormatOf(const std::string& Given, const std::string& Path) {
  std::string name = Given;
  if (name.empty()) {
    auto ends = [&](const char* s) {
      std::string e = s;
      return Path.size() >= e.size() && Path.compare(Path.size() - e.size(), e.size(), e) == 0;
    };
    name = ends(".csv") ? "csv" : ends(".jsonl") || ends(".json") ? "jsonl" : "seq";
  }
  if (name == "seq" || name == "sequential") return TransferFormat::Sequential;
  if (name == "csv") return TransferFormat::Csv;
  if (name == "jsonl") return TransferFormat::JsonLines;
  UsageError("unknown format '" + name + "' (seq, csv or jsonl)");
}

BinaryForm BinaryOf(const std::string& Name) {
  if (Name == "base64") return BinaryForm::Base64;
  if (Name == "hex") return BinaryForm::Hex;
  UsageError("unknown binary form '" + Name + "' (base64 or hex)");
}

// ---- save -----------------------------------------------------------------------------

struct SaveOptions {
  std::string File, Out, Format, Binary = "base64";
  LayoutOptions Layout;
};

int RunSave(const SaveOptions& O) {
  Target file = ResolveTarget(O.File, O.Layout);
  TransferFormat format = FormatOf(O.Format, O.Out);
  BinaryForm binary = BinaryOf(O.Binary);
  EngineFile source(file.Path, EngineFile::Mode::ReadOnly, file.Label);
  std::vector<std::uint8_t> statistics = source.Stat();
  Columns columns;
  PrepareColumns(columns, file, statistics);
  std::ofstream stream;
  std::ostream* out = &std::cout;
  if (O.Out != "-") {
    stream.open(O.Out, std::ios::binary | std::ios::trunc);
    if (!stream) throw ToolError(O.Out + ": save: cannot write the file");
    out = &stream;
  }
  std::unique_ptr<RowWriter> rows;
  if (format != TransferFormat::Sequential)
    rows = MakeRowWriter(format == TransferFormat::Csv ? OutputFormat::Csv : OutputFormat::JsonLines, *out,
                         columns.Header());
  Progress progress("save", TFileSpec::Read(statistics.data()).RecordCount);
  std::vector<std::uint8_t> record;
  std::string scratch;
  std::int64_t count = 0;
  for (bool more = source.StepFirst(record); more; more = source.StepNext(record)) {
    if (format == TransferFormat::Sequential) {
      WriteSequentialRecord(*out, record);
    } else {
      try {
        WriteRecord(columns, record, binary, *rows, scratch);
      } catch (const std::exception& e) {
        LibraryError(file.Label, fmt::format("save: record {}", count + 1), e.what());
      }
    }
    ++count;
    progress.Advance();
  }
  progress.Finish();
  if (rows) rows->Finish();
  out->flush();
  if (!*out) throw ToolError(O.Out + ": save: writing failed");
  if (O.Out != "-" && !Globals().Quiet) std::cerr << fmt::format("{} records saved to {}\n", count, O.Out);
  return kExitOk;
}

// ---- load -----------------------------------------------------------------------------

struct LoadOptions {
  std::string File, In, Format, Binary = "base64", Rejects;
  int Batch = 100000;
  bool KeepGoing = false;
  LayoutOptions Layout;
};

// The input as records, whichever its format.
class RecordSource {
 public:
  RecordSource(TransferFormat Format, std::istream& In, const Columns& C, BinaryForm Binary)
      : format_(Format), in_(In), columns_(C), binary_(Binary), csv_(In), sequential_(In) {
    if (format_ == TransferFormat::Csv) {
      Row header;
      try {
        if (!csv_.Next(header)) return;
      } catch (const std::exception& e) {
        throw ToolError(std::string("line 1: header: ") + e.what());
      }
      std::vector<std::string> names;
      for (const std::optional<std::string>& h : header) names.push_back(h.value_or(""));
      Header(names, 1);
      header_raw_ = csv_.RawRecord();
    }
  }

  // The next record into Record; false at the end. Raises Exception with the reason; the
  // line number and the raw line are kept for the report.
  bool Next(std::vector<std::uint8_t>& Record) {
    switch (format_) {
      case TransferFormat::Sequential: {
        bool more = sequential_.Next(Record);
        line_ = sequential_.RecordNumber();
        return more;
      }
      case TransferFormat::Csv: {
        if (!csv_.Next(row_)) return false;
        line_ = csv_.LineNumber();
        if (row_.size() != map_.size())
          throw Exception(fmt::format("{} fields, the header has {}", row_.size(), map_.size()));
        RowRecord(columns_, map_, row_, binary_, Record);
        return true;
      }
      case TransferFormat::JsonLines: {
        do {
          if (!std::getline(in_, raw_)) return false;
          ++line_;
          if (!raw_.empty() && raw_.back() == '\r') raw_.pop_back();
        } while (raw_.empty());
        std::vector<std::string> names;
        ParseJsonObject(raw_, names, row_);
        map_ = MapHeader(columns_, names);
        RowRecord(columns_, map_, row_, binary_, Record);
        return true;
      }
    }
    return false;
  }

  std::int64_t Line() const {
    switch (format_) {
      case TransferFormat::Sequential:
        return sequential_.RecordNumber();
      case TransferFormat::Csv:
        return csv_.LineNumber();
      default:
        return line_;
    }
  }
  const char* Unit() const { return format_ == TransferFormat::Sequential ? "record" : "line"; }
  // The last record's input as it stood, for --rejects (nothing for the sequential
  // format, whose rejects are written from the record's bytes).
  const std::string& Raw() const { return format_ == TransferFormat::Csv ? csv_.RawRecord() : raw_; }
  // The header line of a CSV input.
  const std::string& HeaderRaw() const { return header_raw_; }

 private:
  void Header(const std::vector<std::string>& Names, std::int64_t Line) {
    try {
      map_ = MapHeader(columns_, Names);
    } catch (const std::exception& e) {
      throw ToolError(fmt::format("line {}: header: {}", Line, e.what()));
    }
  }

  TransferFormat format_;
  std::istream& in_;
  const Columns& columns_;
  BinaryForm binary_;
  CsvReader csv_;
  SequentialReader sequential_;
  std::vector<int> map_;
  Row row_;
  std::string raw_;
  std::string header_raw_;
  std::int64_t line_ = 0;
};

// The records of a source, read and encoded on a thread of their own while the engine
// inserts the ones before: they come in order, each with its line (or record number)
// and, for --rejects, its input as it stood; a record that cannot be read comes as its
// reason. Reading stops after the sequential format's first bad record, which leaves
// nothing to read on from. Standard input is read in the caller's thread instead: a
// failed load must not wait for input that may never come.
class ReadAhead {
 public:
  struct Item {
    std::vector<std::uint8_t> Record;
    std::int64_t Line = 0;
    std::string Error;  // why the record could not be read (empty: it was)
    bool Fatal = false;  // reading ended there
    std::string Raw;    // with KeepRaw only
  };

  ReadAhead(RecordSource& Source, bool Threaded, bool Stops, bool KeepRaw)
      : source_(Source), stops_(Stops), keep_raw_(KeepRaw) {
    if (!Threaded) return;
    for (int i = 0; i < kBlocks; ++i) free_.push_back(std::make_unique<Block>());
    thread_ = std::thread([this] { Produce(); });
  }
  ~ReadAhead() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next item, valid until the next call; nullptr at the end.
  const Item* Next() {
    if (!thread_.joinable()) return done_ || !ReadHere() ? nullptr : &here_;
    if (current_ && at_ < current_->Count) return &current_->Items[at_++];
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_) free_.push_back(std::move(current_));
    changed_.notify_all();
    changed_.wait(lock, [&] { return !full_.empty() || done_; });
    if (full_.empty()) return nullptr;
    current_ = std::move(full_.front());
    full_.pop_front();
    at_ = 0;
    return &current_->Items[at_++];
  }

 private:
  static constexpr int kBlocks = 4;
  static constexpr std::size_t kBlockItems = 2048;
  struct Block {
    std::vector<Item> Items = std::vector<Item>(kBlockItems);
    std::size_t Count = 0;
  };

  // Fills Item from the source; false at the end of the input.
  bool Read(Item& I) {
    I.Error.clear();
    I.Fatal = false;
    try {
      if (!source_.Next(I.Record)) return false;
    } catch (const std::exception& e) {
      I.Error = e.what();
      I.Fatal = stops_;
    }
    I.Line = source_.Line();
    if (keep_raw_) I.Raw = source_.Raw();
    return true;
  }

  bool ReadHere() {
    try {
      if (!Read(here_)) return false;
    } catch (const std::exception& e) {
      here_.Error = e.what();
      here_.Fatal = true;
    }
    done_ = here_.Fatal;
    return true;
  }

  void Produce() {
    bool last = false;
    while (!last) {
      std::unique_ptr<Block> block;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty() || stop_; });
        if (stop_) break;
        block = std::move(free_.front());
        free_.pop_front();
      }
      block->Count = 0;
      while (!last && block->Count < kBlockItems) {
        Item& item = block->Items[block->Count];
        try {
          if (!Read(item)) {
            last = true;
            break;
          }
        } catch (const std::exception& e) {  // nothing may leave the thread: reading ends here
          item.Error = e.what();
          item.Fatal = true;
        }
        ++block->Count;
        last = last || item.Fatal;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (block->Count) full_.push_back(std::move(block));
      }
      changed_.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }

  RecordSource& source_;
  bool stops_, keep_raw_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Block>> free_, full_;
  bool stop_ = false, done_ = false;
  std::unique_ptr<Block> current_;
  std::size_t at_ = 0;
  Item here_;  // without a thread
  std::thread thread_;
};

int RunLoad(const LoadOptions& O) {
  Target file = ResolveTarget(O.File, O.Layout);
  TransferFormat format = FormatOf(O.Format, O.In);
  BinaryForm binary = BinaryOf(O.Binary);
  if (O.Batch < 1) UsageError("--batch must be at least 1");
  std::ifstream stream;
  std::istream* in = &std::cin;
  if (O.In != "-") {
    stream.open(O.In, std::ios::binary);
    if (!stream) throw ToolError(O.In + ": load: cannot read the file");
    in = &stream;
  }
  std::ofstream rejects;
  if (O.KeepGoing) {
    std::string name = O.Rejects.empty() ? O.In + ".rejected" : O.Rejects;
    rejects.open(name, std::ios::binary | std::ios::trunc);
    if (!rejects) throw ToolError(name + ": load: cannot write the rejected lines");
  }
  EngineFile target(file.Path, EngineFile::Mode::Normal, file.Label);
  std::vector<std::uint8_t> statistics = target.Stat();
  Columns columns;
  PrepareColumns(columns, file, statistics);
  std::unique_ptr<RecordSource> source;
  Guard(O.In, "load", [&] { source = std::make_unique<RecordSource>(format, *in, columns, binary); });
  Loader loader(target, O.Batch);
  Progress progress("load", 0);
  const bool sequential = format == TransferFormat::Sequential;
  ReadAhead ahead(*source, O.In != "-", sequential, O.KeepGoing && !sequential);
  std::int64_t rejected = 0;
  std::string firstReason;
  bool headerWritten = false;
  while (const ReadAhead::Item* item = ahead.Next()) {
    std::string reason = item->Error;
    // A malformed sequential record leaves nothing to read on from.
    if (item->Fatal) loader.Fail(ToolError(fmt::format("{}: load: {}", O.In, reason)), "loaded");
    std::string where = fmt::format("{}: load: {} {}", O.In, source->Unit(), item->Line);
    if (reason.empty()) {
      try {
        if (!loader.Insert(item->Record)) reason = StatusDescription(protocol::kStatusDuplicateKey);
      } catch (const ToolError& e) {
        // The engine failed: the run ends.
        loader.Fail(ToolError(fmt::format("{}: {}", where, e.what()), e.ExitStatus()), "loaded");
      }
    }
    if (!reason.empty()) {
      std::string report = where + ": " + reason;
      if (!O.KeepGoing) loader.Fail(ToolError(report), "loaded");
      if (rejected == 0) firstReason = report;
      ++rejected;
      // The refused input as it stood.
      if (sequential) {
        WriteSequentialRecord(rejects, item->Record);
      } else {
        if (format == TransferFormat::Csv && !headerWritten) {
          rejects << source->HeaderRaw() << "\r\n";
          headerWritten = true;
        }
        rejects << item->Raw << (format == TransferFormat::Csv ? "\r\n" : "\n");
      }
    }
    progress.Advance();
  }
  loader.Commit();
  progress.Finish();
  if (!Globals().Quiet) {
    std::cerr << fmt::format("{} records loaded into {}", loader.Inserted(), file.Label);
    if (rejected) std::cerr << fmt::format(", {} rejected (the first: {})", rejected, firstReason);
    std::cerr << "\n";
  }
  return rejected ? kExitFailure : kExitOk;
}

}  // namespace

void AddTransferCommands(CLI::App& App) {
  auto save = std::make_shared<SaveOptions>();
  CLI::App* s = App.add_subcommand("save", "Write the records of a data file to a sequential, CSV or JSON Lines file");
  s->add_option("file", save->File, "Data file (a table name with --dict)")->required();
  s->add_option("out", save->Out, "Output file, - for standard output")->required();
  s->add_option("--format,-F", save->Format, "seq, csv or jsonl (default: from the extension, else seq)");
  s->add_option("--binary", save->Binary, "BLOB data as base64 (default) or hex");
  AddLayoutOptions(s, save->Layout);
  s->footer("Example: btrv save --dict db customers customers.csv");
  OnRun(s, [save] { return RunSave(*save); });

  auto load = std::make_shared<LoadOptions>();
  CLI::App* l = App.add_subcommand("load", "Insert the records of a sequential, CSV or JSON Lines file");
  l->add_option("file", load->File, "Data file (a table name with --dict)")->required();
  l->add_option("in", load->In, "Input file, - for standard input")->required();
  l->add_option("--format,-F", load->Format, "seq, csv or jsonl (default: from the extension, else seq)");
  l->add_option("--binary", load->Binary, "BLOB data as base64 (default) or hex");
  l->add_option("--batch", load->Batch, "Records per transaction (default 100000, fewer when they pass 64 MiB)");
  l->add_flag("--keep-going,-k", load->KeepGoing, "Load the good records, write the refused lines to --rejects");
  l->add_option("--rejects", load->Rejects, "File for the refused lines (default: IN.rejected)");
  AddLayoutOptions(l, load->Layout);
  l->footer("Example: btrv load --dict db customers customers.csv");
  OnRun(l, [load] { return RunLoad(*load); });
}

}  // namespace btrv::tool
