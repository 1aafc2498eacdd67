// Helpers shared by the dataset framework tests: a small populated dataset and
// recorders of events and data-link notifications.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "tests/support/memory_dataset.h"

namespace btrv::test {

// A memory dataset that lets a test send data events as a descendant does (a layout
// change, say).
class EventDataSet : public TMemoryDataSet {
 public:
  using TDataSet::DataEvent;
  using TMemoryDataSet::TMemoryDataSet;
};

// A dataset of Count records (ID = 1..Count, NAME = "N<id>").
template <class DataSetType = TMemoryDataSet>
std::unique_ptr<DataSetType> MakeNumbered(int Count, TComponent* Owner = nullptr) {
  auto dataset = std::make_unique<DataSetType>(Owner);
  dataset->GetFieldDefs()->Add("ID", ftInteger, 0, true);
  dataset->GetFieldDefs()->Add("NAME", ftString, 20);
  dataset->Open();
  for (int id = 1; id <= Count; ++id) dataset->AppendRecord({id, "N" + std::to_string(id)});
  dataset->First();
  return dataset;
}

inline int CurrentId(TDataSet& DataSet) {
  return DataSet.FieldByName("ID")->GetAsInteger();
}

// Records every dataset event as its name.
struct EventLog {
  std::vector<std::string> Events;

  void Attach(TDataSet& D) {
    auto note = [this](const char* Name) {
      return [this, Name](TDataSet*) { Events.push_back(Name); };
    };
    D.SetBeforeOpen(note("BeforeOpen"));
    D.SetAfterOpen(note("AfterOpen"));
    D.SetBeforeClose(note("BeforeClose"));
    D.SetAfterClose(note("AfterClose"));
    D.SetBeforeInsert(note("BeforeInsert"));
    D.SetAfterInsert(note("AfterInsert"));
    D.SetBeforeEdit(note("BeforeEdit"));
    D.SetAfterEdit(note("AfterEdit"));
    D.SetBeforePost(note("BeforePost"));
    D.SetAfterPost(note("AfterPost"));
    D.SetBeforeCancel(note("BeforeCancel"));
    D.SetAfterCancel(note("AfterCancel"));
    D.SetBeforeDelete(note("BeforeDelete"));
    D.SetAfterDelete(note("AfterDelete"));
    D.SetBeforeScroll(note("BeforeScroll"));
    D.SetAfterScroll(note("AfterScroll"));
    D.SetAfterRefresh(note("AfterRefresh"));
    D.SetOnNewRecord(note("OnNewRecord"));
  }
  std::vector<std::string> Take() { return std::exchange(Events, {}); }
};

// A data link that records what it is told, as a control would see it.
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> Calls;
  std::vector<TField*> ChangedFields;
  int LastScroll = 0;

  std::vector<std::string> Take() { return std::exchange(Calls, {}); }

 protected:
  void ActiveChanged() override { Calls.push_back(GetActive() ? "Active" : "Inactive"); }
  void CheckBrowseMode() override { Calls.push_back("CheckBrowseMode"); }
  void DataSetChanged() override { Calls.push_back("DataSetChanged"); }
  void DataSetScrolled(int Distance) override {
    LastScroll = Distance;
    Calls.push_back("DataSetScrolled");
  }
  void EditingChanged() override { Calls.push_back(GetEditing() ? "Editing" : "NotEditing"); }
  void FocusControl(TField* Field) override {
    ChangedFields.push_back(Field);
    Calls.push_back("FocusControl");
  }
  void LayoutChanged() override { Calls.push_back("LayoutChanged"); }
  void RecordChanged(TField* Field) override {
    ChangedFields.push_back(Field);
    Calls.push_back("RecordChanged");
  }
  void UpdateData() override { Calls.push_back("UpdateData"); }
};

// A dataset of Count records (MakeNumbered) shown through a data source to a recording
// link, as a form shows it to a control.
template <class DataSetType = TMemoryDataSet>
struct LinkedDataSet {
  explicit LinkedDataSet(int Count) : ds(MakeNumbered<DataSetType>(Count)) {
    source.SetDataSet(ds.get());
    link.SetDataSource(&source);
  }
  std::unique_ptr<DataSetType> ds;
  TDataSource source{nullptr};
  RecordingLink link;
};

}  // namespace btrv::test
