// TableModel over a dataset that is not a table: the framework's in-memory test dataset,
// with records removed behind the model's back and posts made to fail.
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "qt/table_model.h"
#include "tests/support/memory_dataset.h"

using namespace btrv;
using btrv::qt::TableModel;
using btrv::test::TMemoryDataSet;

// Each test starts from the fifty records and the model that init makes, so no test sees what
// another removed or changed. The tester runs in fatal mode, so a wrong row signal or index ends
// the program even when the comparisons here would pass.
class AnyDataSetTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TMemoryDataSet> data_;
  std::unique_ptr<TableModel> model_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
  std::unique_ptr<QSignalSpy> errors_;

  // Several passes, because handling one queued event may queue another.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // The Id column of every row, all fetched.
  QList<int> ids() {
    settle();
    while (model_->canFetchMore(QModelIndex())) model_->fetchMore(QModelIndex());
    QList<int> result;
    for (int row = 0; row < model_->rowCount(); ++row) result << model_->data(model_->index(row, 0)).toInt();
    return result;
  }
  static QList<int> range(int first, int last) {
    QList<int> result;
    for (int id = first; id <= last; ++id) result << id;
    return result;
  }

 private slots:
  void init() {
    data_ = std::make_unique<TMemoryDataSet>();
    data_->GetFieldDefs()->Add("Id", ftInteger);
    data_->GetFieldDefs()->Add("Name", ftString, 20);
    data_->Open();
    for (int id = 1; id <= 50; ++id) data_->AppendRecord({id, "name " + std::to_string(id)});
    data_->First();
    model_ = std::make_unique<TableModel>();
    model_->setPageSize(16);
    errors_ = std::make_unique<QSignalSpy>(model_.get(), &TableModel::errorOccurred);
    tester_ = std::make_unique<QAbstractItemModelTester>(
        model_.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The spy and the tester are attached before the dataset is, so they also see the first page
    // arrive.
    model_->setDataSet(data_.get());
    settle();
  }
  void cleanup() {
    // Users go before what they use: the tester observes the model, and the model was given a
    // plain pointer to the dataset.
    tester_.reset();
    model_.reset();
    data_.reset();
  }

  void fetchesAndFollows() {
    QCOMPARE(model_->rowCount(), 16);
    QCOMPARE(ids(), range(1, 50));
    // The dataset is still on its first record, so moving by 20 lands on row 20, which holds Id
    // 21.
    data_->MoveBy(20);
    settle();
    QCOMPARE(model_->currentRow(), 20);
    model_->setCurrentRow(33);
    // Ids start at 1 and rows at 0, so row 33 holds Id 34.
    QCOMPARE(data_->FieldByName("Id")->GetAsInteger(), 34);
  }

  void changesBehindItsBack() {
    QCOMPARE(ids(), range(1, 50));
    // Records removed as another user would, then the dataset refreshed.
    data_->RemoveStored(0);
    // Positions close up after a removal: the first one took Id 1, so position 10 now holds Id 12.
    data_->RemoveStored(10);
    data_->Refresh();
    QList<int> expected = range(2, 50);
    expected.removeAll(12);
    QCOMPARE(ids(), expected);
    data_->SetOnFilterRecord([](TDataSet* DataSet, bool& Accept) {
      Accept = DataSet->FieldByName("Id")->GetAsInteger() % 2 == 0;
    });
    data_->SetFiltered(true);
    QList<int> even;
    for (int id : expected) if (id % 2 == 0) even << id;
    QCOMPARE(ids(), even);
  }

  void theLastRowGoneBehindItsBack() {
    QCOMPARE(model_->rowCount(), 16);
    // The record the next page would start after is removed by another user.
    data_->RemoveStored(15);
    // The last of the sixteen fetched rows, Id 16, is gone from the dataset; the next page must
    // still go on at Id 17 without an error.
    model_->fetchMore(QModelIndex());
    settle();
    QCOMPARE(errors_->count(), 0);
    QList<int> expected = range(1, 50);
    expected.removeAll(16);
    QCOMPARE(ids(), expected);
  }

  void failedPostsAndWhatOnlyTablesHave() {
    data_->FailNext(TMemoryDataSet::Operation::Post, 1);
    QVERIFY(!model_->setData(model_->index(4, 1), "changed"));
    QCOMPARE(errors_->count(), 1);
    QVERIFY(errors_->at(0).at(0).toString().contains("Simulated"));
    QCOMPARE(model_->data(model_->index(4, 1)).toString(), QString("name 5"));
    QCOMPARE(data_->GetState(), dsBrowse);
    // Only one failure was asked for, so the same edit now goes through.
    QVERIFY(model_->setData(model_->index(4, 1), "changed"));
    QCOMPARE(model_->data(model_->index(4, 1)).toString(), QString("changed"));
    QVERIFY(model_->removeRows(0, 2));
    QCOMPARE(ids(), range(3, 50));
    model_->sort(1);
    QVERIFY(!model_->setRange({1}, {5}));
    // One error came from the failed post; the sort and the range add one each and leave the rows
    // in place.
    QCOMPARE(errors_->count(), 3);
    QCOMPARE(ids(), range(3, 50));
  }
};

QTEST_GUILESS_MAIN(AnyDataSetTest)
#include "any_dataset_test.moc"
