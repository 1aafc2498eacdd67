// TableModel over a real file, checked by Qt's model tester in its fatal mode while the
// dataset scrolls, filters, ranges, edits, appends, deletes, closes and reopens; after
// each step the rows must be the records a second table with the same settings reads.
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDate>
#include <QItemSelectionModel>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "database/btrv_database.h"
#include "qt/table_model.h"
#include "tests/qt/sample_files.h"

using namespace btrv;
using btrv::qt::TableModel;
using btrv::qt_test::CityOf;
using btrv::qt_test::NameOf;

namespace {

using Configure = std::function<void(TBTRVTable&)>;

}  // namespace

// Each test calls open for a fresh file, table and model, changes something through the model or
// straight on the table, and then compares the two. agreeSoFar and agree do the comparing: they
// return an empty string when all is well and otherwise a description, so a failing QCOMPARE
// prints what differs. The model tester listens all the while and ends the program on a wrong
// signal or index.
class TableModelTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::unique_ptr<TBTRVTable> table_;
  std::unique_ptr<TableModel> model_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
  std::unique_ptr<QSignalSpy> errors_;
  int file_ = 0;

  // page is how many rows one fetch adds and cache how many rows keep their values. The counter
  // gives each call a file of its own in the shared directory. The table arrives closed with
  // ByName selected, so rows start out in name order, not id order. The spy and the tester are
  // attached before the dataset so that they see the first page too.
  void open(int count, int page, int cache = 4096) {
    const std::string file = dir_.filePath(QString("people%1.dat").arg(++file_)).toStdString();
    table_ = qt_test::MakePeople(file, count);
    table_->Open();
    model_ = std::make_unique<TableModel>();
    model_->setPageSize(page);
    model_->setCacheRows(cache);
    errors_ = std::make_unique<QSignalSpy>(model_.get(), &TableModel::errorOccurred);
    tester_ = std::make_unique<QAbstractItemModelTester>(
        model_.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    model_->setDataSet(table_.get());
    settle();
  }

  // Changes made on the table may reach the model through queued events, so tests call this before
  // looking at the rows. Several passes are made because handling one event may queue another.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  int column(const char* name) const { return model_->columnOf(name); }
  QVariant cell(int row, const char* name, int role = Qt::DisplayRole) const {
    return model_->data(model_->index(row, column(name)), role);
  }
  int currentId() const { return table_->FieldByName("Id")->GetAsInteger(); }

  // "Id Name City" of the records a second table with the dataset's index and filter (and
  // Configure's settings) reads, in that order.
  QStringList referenceRecords(const Configure& configure = {}) const {
    // A table of its own has its own position, so reading it to the end does not move the dataset
    // under test. It reads the file, so an edit that is not yet posted will not show up here.
    TBTRVTable reference(nullptr);
    reference.SetTableName(table_->GetTableName());
    qt_test::DefinePeople(reference);
    reference.SetIndexName(table_->GetIndexName());
    reference.SetFilter(table_->GetFilter());
    reference.SetFiltered(table_->GetFiltered());
    reference.Open();
    // Runs on the open table. Ranges are not copied from the dataset, so a test that sets one has
    // to repeat it here, after the index it applies to.
    if (configure) configure(reference);
    QStringList records;
    for (reference.First(); !reference.GetEof(); reference.Next()) {
      records << QString::fromStdString(reference.FieldByName("Id")->GetAsString() + " " +
                                        reference.FieldByName("Name")->GetAsString() + " " +
                                        reference.FieldByName("City")->GetAsString());
    }
    return records;
  }
  // Must give the same format as referenceRecords, as the two are compared as text.
  QString shown(int row) const {
    return cell(row, "Id").toString() + " " + cell(row, "Name").toString() + " " + cell(row, "City").toString();
  }

  // "" when the rows fetched so far are the first records of the reference, all of them
  // once everything is fetched, and the current row is the dataset's current record
  // (when that is among the rows); otherwise what differs.
  QString agreeSoFar(const Configure& configure = {}) {
    settle();
    const QStringList records = referenceRecords(configure);
    const int rows = model_->rowCount();
    // Fewer rows than records is fine while some are still to be fetched, but not once the model
    // says it has them all. More rows than records is wrong at any time.
    if (rows > records.size() || (model_->allFetched() && rows != records.size()))
      return QString("%1 rows, %2 records").arg(rows).arg(records.size());
    // The row that shows the dataset's current record, found by Id because that key is unique. It
    // stays -1 when the record lies beyond the fetched rows.
    int current_record = -1;
    for (int row = 0; row < rows; ++row) {
      if (shown(row) != records[row])
        return QString("row %1 shows %2, record %3").arg(row).arg(shown(row), records[row]);
      if (cell(row, "Id").toInt() == currentId()) current_record = row;
    }
    // Without records there is no current Id to compare, so this comes before the checks that use
    // it.
    if (table_->IsEmpty()) return model_->currentRow() == -1 ? QString() : "a current row";
    const int current = model_->currentRow();
    // Having no current row is accepted only when the current record is not among the fetched
    // rows.
    if (current < 0) return current_record >= 0 ? "no current row" : QString();
    if (cell(current, "Id").toInt() != currentId())
      return QString("current row %1 is not record %2").arg(current).arg(currentId());
    return {};
  }

  // The same with every row fetched.
  QString agree(const Configure& configure = {}) {
    settle();
    while (model_->canFetchMore(QModelIndex())) model_->fetchMore(QModelIndex());
    return agreeSoFar(configure);
  }

  // Looks at fetched rows only, so -1 means the record is gone only after agree has fetched
  // everything.
  int rowOfId(int id) const {
    for (int row = 0; row < model_->rowCount(); ++row)
      if (cell(row, "Id").toInt() == id) return row;
    return -1;
  }

 private slots:
  void cleanup() {
    // The tester goes before the model it observes, and the model before the table it shows. The
    // table may already be gone, as closesAndReopens destroys it.
    tester_.reset();
    model_.reset();
    if (table_) table_->Close();
    table_.reset();
  }

  void fetchesAPageAtATime() {
    open(1000, 100);
    // The first page only, and the dataset left on its first record.
    QCOMPARE(model_->rowCount(), 100);
    QVERIFY(model_->canFetchMore(QModelIndex()));
    QCOMPARE(model_->columnCount(), 6);
    QCOMPARE(model_->headerData(1, Qt::Horizontal).toString(), QString("Name"));
    QCOMPARE(model_->currentRow(), 0);
    const int first = currentId();
    QCOMPARE(cell(0, "Id").toInt(), first);
    // Strictly ascending, because NameOf gives no two of these ids the same name.
    for (int row = 1; row < 100; ++row)
      QVERIFY(cell(row - 1, "Name").toString() < cell(row, "Name").toString());
    model_->fetchMore(QModelIndex());
    QCOMPARE(model_->rowCount(), 200);
    // Fetching reads further records through the dataset, yet must leave it on the record it was
    // on.
    QCOMPARE(currentId(), first);
    QCOMPARE(agree(), QString());
    QVERIFY(!model_->canFetchMore(QModelIndex()));
    QVERIFY(model_->allFetched());
  }

  void keepsOnlyRowsNearTheView() {
    // Rows whose values were dropped are read again, forward and backward.
    open(600, 40, 80);
    QCOMPARE(agree(), QString());
    // agree has just read forward through 600 rows with room for 80. Walking back from the end
    // leaves the kept rows behind, so values have to be read again. What is expected comes from
    // the Id shown, which also catches a row filled from the wrong record.
    for (int row = model_->rowCount() - 1; row >= 0; row -= 7) {
      const int id = cell(row, "Id").toInt();
      QCOMPARE(cell(row, "Name").toString(), QString::fromStdString(NameOf(id)));
      QCOMPARE(cell(row, "City").toString(), QString::fromStdString(CityOf(id)));
    }
  }

  void followsTheDatasetsScrolls() {
    open(300, 40);
    table_->Next();
    table_->Next();
    table_->Next();
    settle();
    QCOMPARE(model_->currentRow(), 3);
    // Beyond the fetched rows: the model fetches up to the current record.
    table_->Last();
    settle();
    // The current record is the 300th, so all pages up to it had to be fetched, though only 40
    // rows were there before.
    QCOMPARE(model_->rowCount(), 300);
    QCOMPARE(model_->currentRow(), 299);
    QCOMPARE(agree(), QString());
    table_->First();
    settle();
    QCOMPARE(model_->currentRow(), 0);
    QVERIFY(table_->Locate("Id", Variant(150), {}));
    settle();
    // Rows are in name order, so the row number of Id 150 is not known beforehand; the test asks
    // what the current row shows.
    QCOMPARE(cell(model_->currentRow(), "Id").toInt(), 150);
  }

  void theDatasetFollowsTheView() {
    open(300, 40);
    model_->setCurrentRow(17);
    QCOMPARE(currentId(), cell(17, "Id").toInt());
    QItemSelectionModel selection(model_.get());
    // From here the link works both ways: choosing an index moves the dataset, and moving the
    // dataset moves the selection.
    model_->followSelection(&selection);
    selection.setCurrentIndex(model_->index(25, 1), QItemSelectionModel::ClearAndSelect);
    QCOMPARE(currentId(), cell(25, "Id").toInt());
    table_->Prior();
    settle();
    QCOMPARE(selection.currentIndex().row(), 24);
    // Only the row follows the dataset; the column the user was in is kept.
    QCOMPARE(selection.currentIndex().column(), 1);
  }

  void followsFiltersAndRanges() {
    open(300, 40);
    QVERIFY(model_->setFilterText("City = 'Kranj'"));
    QCOMPARE(agree(), QString());
    // One record in five is in Kranj, which makes 60 of 300.
    QCOMPARE(model_->rowCount(), 60);
    QCOMPARE(model_->filterText(), QString("City = 'Kranj'"));
    // Set on the dataset itself.
    table_->SetFilter("Amount > 300");
    table_->SetFiltered(true);
    QCOMPARE(agree(), QString());
    // Amount is 1.5 times Id, so more than 300 means Ids 201 to 300. The filter set on the table
    // replaces the one set through the model.
    QCOMPARE(model_->rowCount(), 100);
    QVERIFY(model_->setFilterText(""));
    QCOMPARE(agree(), QString());
    QCOMPARE(model_->rowCount(), 300);
    // An unfinished expression is refused with one error.
    QVERIFY(!model_->setFilterText("City = "));
    QCOMPARE(errors_->count(), 1);
    // An index chosen on the dataset itself.
    table_->SetIndexName("ById");
    QCOMPARE(agree(), QString());
    QCOMPARE(cell(0, "Id").toInt(), 1);

    QVERIFY(model_->setIndexName("ByCity"));
    QCOMPARE(model_->indexName(), QString("ByCity"));
    QVERIFY(model_->setRange({"Koper"}, {"Kranj"}));
    // The second table has to be given the same index and range, since referenceRecords copies
    // only the index and the filter.
    QCOMPARE(agree([](TBTRVTable& t) {
               t.SetIndexName("ByCity");
               t.SetRange({"Koper"}, {"Kranj"});
             }),
             QString());
    // Both ends belong to the range: 60 records in Koper and 60 in Kranj.
    QCOMPARE(model_->rowCount(), 120);
    table_->SetRange({"Maribor"}, {"Maribor"});
    QCOMPARE(agree([](TBTRVTable& t) {
               t.SetIndexName("ByCity");
               t.SetRange({"Maribor"}, {"Maribor"});
             }),
             QString());
    QCOMPARE(model_->rowCount(), 60);
    QVERIFY(model_->cancelRange());
    // With the range cancelled the index stays, so all 300 rows are back in city order.
    QCOMPARE(agree([](TBTRVTable& t) { t.SetIndexName("ByCity"); }), QString());
    QCOMPARE(model_->rowCount(), 300);
  }

  void sortsByAnIndexOnTheColumn() {
    open(120, 40);
    model_->sort(column("City"));
    QCOMPARE(model_->indexName(), QString("ByCity"));
    QCOMPARE(agree(), QString());
    // No index starts with Amount, so the sort reports an error naming the column and the order
    // stays by city.
    model_->sort(column("Amount"));
    QCOMPARE(errors_->count(), 1);
    QVERIFY(errors_->at(0).at(0).toString().contains("Amount"));
    QCOMPARE(model_->indexName(), QString("ByCity"));
  }

  void editsArePostedThroughTheDataset() {
    open(200, 40);
    const int id = cell(30, "Id").toInt();
    // A new name moves the record to the top of the name order.
    QVERIFY(model_->setData(model_->index(30, column("Name")), "A0"));
    QCOMPARE(table_->GetState(), dsBrowse);
    QCOMPARE(agree(), QString());
    QCOMPARE(cell(0, "Id").toInt(), id);
    QCOMPARE(cell(0, "Name").toString(), QString("A0"));
    QCOMPARE(model_->currentRow(), 0);

    // Row by row: the record stays in edit, shown as edited, until submitted.
    model_->setEditStrategy(TableModel::OnRowChange);
    QVERIFY(model_->setData(model_->index(10, column("City")), "Ptuj"));
    QCOMPARE(table_->GetState(), dsEdit);
    QCOMPARE(cell(10, "City").toString(), QString("Ptuj"));
    QVERIFY(model_->submit());
    QCOMPARE(agree(), QString());
    QCOMPARE(cell(10, "City").toString(), QString("Ptuj"));
    QVERIFY(model_->setData(model_->index(11, column("City")), "Bled"));
    model_->revert();
    QCOMPARE(agree(), QString());
    // The city before the edit is worked out from the Id the row shows, so this also proves that
    // Bled is gone.
    QCOMPARE(cell(11, "City").toString(), QString::fromStdString(CityOf(cell(11, "Id").toInt())));

    // Edited by the application: the row shows the value at once, then the posted one.
    QSignalSpy changed(model_.get(), &QAbstractItemModel::dataChanged);
    model_->setCurrentRow(5);
    table_->Edit();
    table_->FieldByName("Amount")->SetAsFloat(7.25);
    // There is no settle before this check: the signal must come while the field is being set, not
    // from a later event.
    QVERIFY(!changed.isEmpty());
    QCOMPARE(changed.last().at(0).toModelIndex().row(), 5);
    QCOMPARE(cell(5, "Amount", Qt::EditRole).toDouble(), 7.25);
    table_->Post();
    QCOMPARE(agree(), QString());
    QCOMPARE(cell(5, "Amount", Qt::EditRole).toDouble(), 7.25);
  }

  void aFailedPostLeavesTheRowAsItWas() {
    open(100, 40);
    const int id = cell(3, "Id").toInt();
    const int other = cell(4, "Id").toInt();
    // ById is unique: another record's id is refused by the engine.
    QVERIFY(!model_->setData(model_->index(3, column("Id")), other));
    QCOMPARE(errors_->count(), 1);
    QVERIFY2(errors_->at(0).at(0).toString().contains("Status: 5"),
             qPrintable(errors_->at(0).at(0).toString()));
    // The refused post must not leave the record in edit, or the steps that follow would work on a
    // half-changed record.
    QCOMPARE(table_->GetState(), dsBrowse);
    QCOMPARE(agree(), QString());
    QCOMPARE(cell(3, "Id").toInt(), id);
    // A value the field refuses.
    QVERIFY(!model_->setData(model_->index(3, column("Amount")), "not a number"));
    QCOMPARE(errors_->count(), 2);
    QCOMPARE(agree(), QString());
    QCOMPARE(cell(3, "Amount", Qt::EditRole).toDouble(), id * 1.5);
  }

  void appendsAndInserts() {
    open(100, 40);
    const int rows = model_->rowCount();
    // Only 40 of the 100 records are fetched, so the new row stands after the fetched rows, at row
    // 40. It shows a star in its header and is current until it is posted or given up.
    QVERIFY(model_->insertRows(rows, 1));
    QCOMPARE(model_->rowCount(), rows + 1);
    QVERIFY(model_->isPendingRow(rows));
    QCOMPARE(model_->currentRow(), rows);
    QCOMPARE(model_->headerData(rows, Qt::Vertical).toString(), QString("*"));
    QVERIFY(model_->setData(model_->index(rows, column("Id")), 5000));
    QVERIFY(model_->setData(model_->index(rows, column("Name")), "M5000"));
    QCOMPARE(table_->GetState(), dsInsert);
    QCOMPARE(cell(rows, "Name").toString(), QString("M5000"));
    QVERIFY(model_->submit());
    // M5000 sorts before the N names, so on posting the record leaves the place of the pending
    // row. That is why it is looked up by Id afterwards.
    QCOMPARE(agree(), QString());
    QCOMPARE(model_->rowCount(), 101);
    QVERIFY(rowOfId(5000) >= 0);
    QCOMPARE(cell(rowOfId(5000), "Name").toString(), QString("M5000"));

    // An insert before a row, given up.
    QVERIFY(model_->insertRows(3, 1));
    QVERIFY(model_->isPendingRow(3));
    QCOMPARE(model_->rowCount(), 102);
    // Giving up the insert takes the pending row away again, from 102 rows back to 101.
    model_->revert();
    QCOMPARE(agree(), QString());
    QCOMPARE(model_->rowCount(), 101);

    // Appended by the application.
    table_->Append();
    // An append made on the table is shown as a pending last row once events have run. After the
    // post, A5001 sorts before M5000 and lands in row 0.
    settle();
    QVERIFY(model_->isPendingRow(model_->rowCount() - 1));
    table_->FieldByName("Id")->SetAsInteger(5001);
    table_->FieldByName("Name")->SetAsString("A5001");
    table_->Post();
    QCOMPARE(agree(), QString());
    QCOMPARE(cell(0, "Id").toInt(), 5001);
  }

  void deletes() {
    open(100, 40);
    const int gone = cell(3, "Id").toInt();
    // Takes rows 2, 3 and 4, so the record remembered from row 3 is among them.
    QVERIFY(model_->removeRows(2, 3));
    QCOMPARE(agree(), QString());
    QCOMPARE(model_->rowCount(), 97);
    QCOMPARE(rowOfId(gone), -1);
    model_->setCurrentRow(10);
    const int id = currentId();
    table_->Delete();
    QCOMPARE(agree(), QString());
    QCOMPARE(model_->rowCount(), 96);
    QCOMPARE(rowOfId(id), -1);
    // Everything, by the application.
    table_->DisableControls();
    while (!table_->IsEmpty()) {
      table_->First();
      table_->Delete();
    }
    table_->EnableControls();
    QCOMPARE(agree(), QString());
    QCOMPARE(model_->rowCount(), 0);
  }

  void closesAndReopens() {
    open(100, 40);
    table_->Close();
    settle();
    QCOMPARE(model_->rowCount(), 0);
    QCOMPARE(model_->columnCount(), 0);
    QCOMPARE(model_->currentRow(), -1);
    // The index is changed while the table is closed, so on reopening the model must read the rows
    // in the new order, with Id 1 first.
    table_->SetIndexName("ById");
    table_->Open();
    QCOMPARE(agree(), QString());
    QCOMPARE(model_->columnCount(), 6);
    QCOMPARE(cell(0, "Id").toInt(), 1);
    // The dataset destroyed under the model.
    table_.reset();
    settle();
    QCOMPARE(model_->rowCount(), 0);
  }

  void randomSequences() {
    // Moves, edits, inserts, deletes, filters and index changes, from the model and from
    // the table, in a random order, with only some rows fetched and few kept.
    const unsigned seed = qEnvironmentVariableIsSet("SEED") ? qEnvironmentVariableIntValue("SEED")
                                                             : QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    // Small pages and room for 40 rows make most steps meet records that are not fetched or values
    // that were dropped.
    open(300, 16, 40);
    // Far above the ids 1 to 300 in the file, and raised before each use, so new records never
    // clash on the unique key.
    int next_id = 10000;
    for (int step = 0; step < 300; ++step) {
      const int rows = model_->rowCount();
      // Row 0 stands in when there are no rows; the cases that need a real row check rows first.
      const int row = rows > 0 ? static_cast<int>(random.bounded(rows)) : 0;
      const unsigned action = random.bounded(12);
      QString what;
      switch (action) {
        case 0:
          what = "MoveBy";
          // Moves by -50 to 50 records, often past an end or beyond the fetched rows.
          table_->MoveBy(static_cast<int>(random.bounded(101)) - 50);
          break;
        case 1:
          what = random.bounded(2) ? "First" : "Last";
          if (what == "First") table_->First(); else table_->Last();
          break;
        case 2:
          what = "setCurrentRow";
          model_->setCurrentRow(row);
          break;
        case 3:
          what = "setData Name";
          if (rows > 0) model_->setData(model_->index(row, column("Name")), QString("R%1").arg(random.bounded(100000)));
          break;
        case 4:
          what = "table edit";
          if (!table_->IsEmpty()) {
            table_->Edit();
            // Under the Kranj filter, writing Bled takes the record out of the rows on posting,
            // while the new name may move it as well.
            table_->FieldByName("City")->SetAsString(random.bounded(2) ? "Kranj" : "Bled");
            table_->FieldByName("Name")->SetAsString("T" + std::to_string(random.bounded(100000)));
            table_->Post();
          }
          break;
        case 5:
          what = "table append";
          table_->Append();
          table_->FieldByName("Id")->SetAsInteger(++next_id);
          table_->FieldByName("Name")->SetAsString("A" + std::to_string(random.bounded(100000)));
          table_->FieldByName("City")->SetAsString("Kranj");
          table_->Post();
          break;
        case 6:
          what = "insertRows";
          // Inserts after the fetched rows or before a random one. The pending row is found
          // through currentRow, since the insert makes it current. Three times in four it is
          // submitted, otherwise given up.
          if (model_->insertRows(random.bounded(2) ? rows : row, 1)) {
            const int pending = model_->currentRow();
            model_->setData(model_->index(pending, column("Id")), ++next_id);
            model_->setData(model_->index(pending, column("Name")), QString("I%1").arg(random.bounded(100000)));
            if (random.bounded(4)) model_->submit(); else model_->revert();
          }
          break;
        case 7:
          what = "removeRows";
          // Removes one to three rows, cut short at the last fetched row.
          if (rows > 0) model_->removeRows(row, std::min(rows - row, 1 + static_cast<int>(random.bounded(3))));
          break;
        case 8:
          what = "table delete";
          if (!table_->IsEmpty()) table_->Delete();
          break;
        case 9:
          what = "filter";
          model_->setFilterText(random.bounded(2) ? "City = 'Kranj'" : "");
          break;
        case 10: {
          const char* names[] = {"ById", "ByName", "ByCity"};
          what = QString("index ") + names[random.bounded(3)];
          // The text doubles as the step's label for the failure message; mid(6) drops "index "
          // and leaves the name. The index is chosen through the model or on the table with equal
          // chance.
          if (random.bounded(2)) model_->setIndexName(what.mid(6)); else table_->SetIndexName(what.mid(6).toStdString());
          break;
        }
        default:
          what = "fetchMore";
          if (model_->canFetchMore(QModelIndex())) model_->fetchMore(QModelIndex());
          break;
      }
      // Fetching everything after each step would hide faults that need a partly fetched model, so
      // that is done only on every 25th step. The other steps compare just the rows that are
      // there.
      const QString differs = step % 25 == 24 ? agree() : agreeSoFar();
      QVERIFY2(differs.isEmpty(), qPrintable(QString("seed %1, step %2 (%3): %4").arg(seed).arg(step).arg(what, differs)));
    }
  }

  void valuesAndNull() {
    open(30, 40);
    // In id order row n holds Id n + 1, so row 9 is Id 10: born ten days after 1 January 1990, and
    // the first record with a note. Row 3 is Id 4, which has none. All 30 records fit in the first
    // page.
    model_->setIndexName("ById");
    settle();
    const QModelIndex born = model_->index(9, column("Born"));
    QCOMPARE(model_->data(born, Qt::EditRole).metaType().id(), QMetaType::QDate);
    QCOMPARE(model_->data(born, Qt::EditRole).toDate(), QDate(1990, 1, 11));
    QCOMPARE(cell(9, "Id", Qt::EditRole).metaType().id(), QMetaType::Int);
    QCOMPARE(cell(9, "Amount", Qt::EditRole).metaType().id(), QMetaType::Double);
    QCOMPARE(cell(9, "Name", Qt::EditRole).metaType().id(), QMetaType::QString);
    QCOMPARE(cell(9, "Notes", Qt::EditRole).toString(), QString("Note of 10"));
    // A memo shows a placeholder in the grid and gives its text only to an editor.
    QCOMPARE(cell(9, "Notes").toString(), QString("(MEMO)"));
    QCOMPARE(cell(3, "Notes", Qt::EditRole), QVariant());
    QCOMPARE(cell(3, "Notes").toString(), QString());
    QCOMPARE(cell(9, "Amount", Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(cell(9, "Name", Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));

    // An invalid QVariant stands for null in both directions. The edit made row 4 current, so the
    // table's own field can be checked right after.
    QVERIFY(model_->setData(model_->index(4, column("Amount")), QVariant()));
    QCOMPARE(cell(4, "Amount").toString(), QString());
    QCOMPARE(cell(4, "Amount", Qt::EditRole), QVariant());
    QVERIFY(table_->FieldByName("Amount")->IsNull());
    QVERIFY(model_->setData(model_->index(4, column("Born")), QDate(2000, 2, 29)));
    QCOMPARE(cell(4, "Born", Qt::EditRole).toDate(), QDate(2000, 2, 29));
    QVERIFY(model_->setData(model_->index(4, column("Notes")), "two\nlines"));
    QCOMPARE(cell(4, "Notes", Qt::EditRole).toString(), QString("two\nlines"));
    QCOMPARE(cell(4, "Notes").toString(), QString("(MEMO)"));
    QCOMPARE(agree(), QString());
    // Text in the presentation code page.
    QVERIFY(model_->setData(model_->index(5, column("City")), QString::fromUtf8("Škofja Loka")));
    QCOMPARE(cell(5, "City").toString(), QString::fromUtf8("Škofja Loka"));
  }

  void editableCells() {
    open(20, 40);
    const QModelIndex city = model_->index(2, column("City"));
    QVERIFY(model_->flags(city) & Qt::ItemIsEditable);
    // The same index is asked again, so the flags must follow the field's present setting. Other
    // columns stay editable.
    table_->FieldByName("City")->SetReadOnly(true);
    QVERIFY(!(model_->flags(city) & Qt::ItemIsEditable));
    QVERIFY(!model_->setData(city, "Bled"));
    QVERIFY(model_->flags(model_->index(2, column("Name"))) & Qt::ItemIsEditable);
    // A read-only table: nothing is editable, nothing is inserted.
    table_->Close();
    // Set while the table is closed, and in force from the next open.
    table_->SetReadOnly(true);
    table_->Open();
    settle();
    for (int c = 0; c < model_->columnCount(); ++c)
      QVERIFY(!(model_->flags(model_->index(0, c)) & Qt::ItemIsEditable));
    QVERIFY(!model_->insertRows(0, 1));
    QCOMPARE(agree(), QString());
  }
};

// A QCoreApplication is enough, as the tests use a model and a selection but no widgets.
QTEST_GUILESS_MAIN(TableModelTest)
#include "table_model_test.moc"
