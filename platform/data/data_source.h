// Data sources and data links: how controls and other datasets follow a dataset.
//
// A TDataSource connects one dataset to any number of data links (controls, detail
// datasets). The dataset sends every data event to its data sources; a source passes it
// to its links and fires its own events:
//   deUpdateState       the source's State follows the dataset's (dsInactive while the
//                       source is disabled or has no dataset); a change is passed on to
//                       the links and fires OnStateChange, and, coming from dsInactive,
//                       OnDataChange(nullptr);
//   deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange
//                       OnDataChange (with the field for deFieldChange, else nullptr);
//   deUpdateRecord      OnUpdateData.
// Nothing but deUpdateState is passed on while the source's State is dsInactive.
//
// A TDataLink dispatches what it receives to virtual handlers:
//   deFieldChange, deRecordChange  RecordChanged(Field) (not while the link itself is
//                                  writing the record, see UpdateRecord)
//   deDataSetChange                DataSetChanged      (base: RecordChanged(nullptr))
//   deDataSetScroll                DataSetScrolled(n)  (base: DataSetChanged)
//   deLayoutChange                 LayoutChanged       (base: DataSetChanged)
//   deUpdateRecord                 UpdateData
//   deUpdateState                  ActiveChanged when the link became (in)active, and
//                                  EditingChanged when editing started or ended
//   deCheckBrowseMode              CheckBrowseMode
//   deFocusControl                 FocusControl(Field)
// A link asks the dataset for BufferCount record buffers (a grid asks for as many as it
// shows rows) and sees a window of them: ActiveRecord and RecordCount are relative to
// its own first buffer, which follows the dataset's active record.
//
// TMasterDataLink is the link a detail dataset keeps to its master: FieldNames names
// the master fields; Fields holds them while the link is active. Setting FieldNames
// rebuilds Fields and fires OnMasterChange; the link becoming active (or the layout
// changing) does the same, and becoming inactive empties Fields and fires
// OnMasterDisable; a record change of the master (any, or of one of Fields) fires
// OnMasterChange, except in the master's dsSetKey state. Choice: both notifications
// fire only while the detail dataset is active (the detail has nothing to filter
// otherwise); a detail opened later reads the master through its own open.
//
// Ownership: a source does not own its dataset, nor a link its source; each side
// detaches from the other when it is destroyed. A source owns nothing. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"

namespace btrv::data {

class TDataSet;
class TDataLink;
class TField;
class TDataSource;

using TDataChangeEvent = std::function<void(rtl::TObject* Sender, TField* Field)>;

class TDataSource : public rtl::TComponent {
 public:
  explicit TDataSource(rtl::TComponent* AOwner);
  ~TDataSource() override;
  std::string ClassName() const override { return "TDataSource"; }

  TDataSet* GetDataSet() const { return dataset_; }
  // Raises the database error "Circular data link" when Value is linked to this source
  // (it would follow itself), and keeps the previous dataset.
  void SetDataSet(TDataSet* Value);
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool Value);
  // Whether controls may start editing the dataset by themselves.
  bool GetAutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool Value) { auto_edit_ = Value; }
  TDataSetState GetState() const { return state_; }
  // Edit of the dataset when AutoEdit and the state is dsBrowse.
  void Edit();
  // True when DataSet, or a dataset it follows through its own data source, takes its
  // data from this source.
  bool IsLinkedTo(TDataSet* DataSet) const;

  const TDataChangeEvent& GetOnDataChange() const { return on_data_change_; }
  void SetOnDataChange(TDataChangeEvent Value) { on_data_change_ = std::move(Value); }
  const rtl::TNotifyEvent& GetOnStateChange() const { return on_state_change_; }
  void SetOnStateChange(rtl::TNotifyEvent Value) { on_state_change_ = std::move(Value); }
  const rtl::TNotifyEvent& GetOnUpdateData() const { return on_update_data_; }
  void SetOnUpdateData(rtl::TNotifyEvent Value) { on_update_data_ = std::move(Value); }

  const std::vector<TDataLink*>& GetDataLinks() const { return links_; }

 protected:
  void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void NotifyDataLinks(TDataEvent Event, intptr_t Info);
  void UpdateState();
  void AddDataLink(TDataLink* Link);
  void RemoveDataLink(TDataLink* Link);
  void DetachDataSet();

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
  TDataChangeEvent on_data_change_;
  rtl::TNotifyEvent on_state_change_;
  rtl::TNotifyEvent on_update_data_;
};

class TDataLink : public rtl::TPersistent {
 public:
  TDataLink();
  ~TDataLink() override;
  std::string ClassName() const override { return "TDataLink"; }

  TDataSource* GetDataSource() const { return source_; }
  // Raises "DataSource cannot be changed" when DataSourceFixed.
  void SetDataSource(TDataSource* Value);
  bool GetDataSourceFixed() const { return source_fixed_; }
  void SetDataSourceFixed(bool Value) { source_fixed_ = Value; }
  TDataSet* GetDataSet() const;
  // The source is enabled and its dataset open.
  bool GetActive() const { return active_; }
  // The source's dataset is in dsEdit, dsInsert or dsSetKey (and the link not ReadOnly).
  bool GetEditing() const { return editing_; }
  bool GetReadOnly() const { return read_only_; }
  void SetReadOnly(bool Value);

  // Record buffers this link needs (at least 1).
  int GetBufferCount() const { return buffer_count_; }
  void SetBufferCount(int Value);
  // The dataset's active record relative to this link's first buffer.
  int GetActiveRecord() const;
  // Makes the record at Value (relative) the dataset's active record.
  void SetActiveRecord(int Value);
  // Records in this link's part of the window (at most BufferCount).
  int GetRecordCount() const;

  // Puts the dataset into dsEdit when possible; returns Editing.
  bool Edit();
  // Calls UpdateData while suppressing this link's own RecordChanged.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int Distance) {
    (void)Distance;
    DataSetChanged();
  }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* Field) { (void)Field; }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* Field) { (void)Field; }
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void UpdateState();
  void SetActive(bool Value);
  void SetEditing(bool Value);
  // Keeps the link's first buffer such that the active record is inside its window.
  void UpdateRange();

  TDataSource* source_ = nullptr;
  bool source_fixed_ = false;
  bool active_ = false;
  bool editing_ = false;
  bool read_only_ = false;
  bool updating_ = false;
  int buffer_count_ = 1;
  int first_record_ = 0;
};

class TMasterDataLink : public TDataLink {
 public:
  // DataSet is the detail dataset that owns this link.
  explicit TMasterDataLink(TDataSet* DataSet) : detail_(DataSet) {}
  std::string ClassName() const override { return "TMasterDataLink"; }

  TDataSet* GetDetailDataSet() const { return detail_; }
  const std::string& GetFieldNames() const { return field_names_; }
  void SetFieldNames(const std::string& Value);
  // The master's fields named by FieldNames while the link is active; empty otherwise.
  const std::vector<TField*>& GetFields() const { return fields_; }

  const rtl::TNotifyEvent& GetOnMasterChange() const { return on_master_change_; }
  void SetOnMasterChange(rtl::TNotifyEvent Value) { on_master_change_ = std::move(Value); }
  const rtl::TNotifyEvent& GetOnMasterDisable() const { return on_master_disable_; }
  void SetOnMasterDisable(rtl::TNotifyEvent Value) { on_master_disable_ = std::move(Value); }

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* Field) override;

 private:
  TDataSet* detail_;
  std::string field_names_;
  std::vector<TField*> fields_;
  rtl::TNotifyEvent on_master_change_;
  rtl::TNotifyEvent on_master_disable_;
};

}  // namespace btrv::data

namespace btrv {
using namespace data;
}
