// btrv save and btrv load: records out to and in from the sequential format, CSV (with
// a header row) and JSON Lines.
//
// The sequential format carries each record's bytes whole. CSV and JSON Lines carry the
// fields of the layout (--dict or --layout), one column per field, through the field
// codec; without a layout, one column "record" holds the whole record in base64 (or
// hex). A load runs in transactions of --batch records; when a record is refused, the
// records the run inserted are taken out again, so a failed run loads nothing, unless
// --keep-going, which writes the refused lines to --rejects and loads the rest.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <memory>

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
      std::vector<CsvField> header;
      try {
        if (!csv_.Next(header)) return;
      } catch (const std::exception& e) {
        throw ToolError(std::string("line 1: header: ") + e.what());
      }
      std::vector<std::string> names;
      for (CsvField& h : header) names.push_back(h.Text);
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
        if (!csv_.Next(fields_)) return false;
        line_ = csv_.LineNumber();
        raw_ = csv_.RawRecord();
        if (fields_.size() != map_.size())
          throw Exception(fmt::format("{} fields, the header has {}", fields_.size(), map_.size()));
        row_.clear();
        for (CsvField& f : fields_) row_.push_back(f.IsNull() ? std::nullopt : std::optional<std::string>(std::move(f.Text)));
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
  // The refused input as it stood (for --rejects).
  void WriteRejected(std::ostream& Out, const std::vector<std::uint8_t>& Record) {
    if (format_ == TransferFormat::Sequential) {
      WriteSequentialRecord(Out, Record);
      return;
    }
    if (format_ == TransferFormat::Csv && !header_written_) {
      Out << header_raw_ << "\r\n";
      header_written_ = true;
    }
    Out << raw_ << (format_ == TransferFormat::Csv ? "\r\n" : "\n");
  }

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
  std::vector<CsvField> fields_;
  Row row_;
  std::string raw_;
  std::string header_raw_;
  bool header_written_ = false;
  std::int64_t line_ = 0;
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
  std::vector<std::uint8_t> record;
  std::int64_t rejected = 0;
  std::string firstReason;
  for (;;) {
    std::string reason;
    bool more = false;
    try {
      more = source->Next(record);
      if (!more) break;
      if (!loader.Insert(record)) reason = StatusDescription(protocol::kStatusDuplicateKey);
    } catch (const ToolError& e) {
      // The engine failed: the run ends.
      loader.Fail(ToolError(fmt::format("{}: load: {} {}: {}", O.In, source->Unit(), source->Line(), e.what()),
                            e.ExitStatus()),
                  "loaded");
    } catch (const std::exception& e) {
      reason = e.what();
      // A malformed sequential record leaves nothing to read on from.
      if (format == TransferFormat::Sequential && !more)
        loader.Fail(ToolError(fmt::format("{}: load: {}", O.In, reason)), "loaded");
    }
    if (!reason.empty()) {
      std::string report = fmt::format("{}: load: {} {}: {}", O.In, source->Unit(), source->Line(), reason);
      if (!O.KeepGoing) loader.Fail(ToolError(report), "loaded");
      if (rejected == 0) firstReason = report;
      ++rejected;
      source->WriteRejected(rejects, record);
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
