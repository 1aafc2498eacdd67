// The viewer's window: a grid over a table through the Qt model, an index chooser, a
// filter box, a key search box and the file's statistics beside the grid. Edits are
// kept on the row and posted when the grid leaves it (or on Enter in the last cell).
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTableView>
#include <QTextBrowser>

#include "qt/table_model.h"
#include "tools/btrv-view/table_source.h"

namespace btrv::view {

class ViewerWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Shows Opened (the window owns it).
  explicit ViewerWindow(OpenedTable Opened, QWidget* parent = nullptr);
  ~ViewerWindow() override;

  QTableView* grid() const { return grid_; }
  qt::TableModel* model() const { return model_; }
  QComboBox* indexChooser() const { return index_; }
  QLineEdit* filterBox() const { return filter_; }
  QLineEdit* searchBox() const { return search_; }
  QTextBrowser* statistics() const { return statistics_; }
  TBTRVTable& table() const { return *opened_.Table; }
  // The last message shown (an error of the library, or what a search found).
  QString lastMessage() const { return last_message_; }

 public slots:
  void applyFilter();
  // Moves to the first record at or after the key typed, on the current index.
  void searchKey();
  void chooseIndex(int item);

 protected:
  // A record still being edited is posted first; the window stays open when that fails.
  void closeEvent(QCloseEvent* event) override;

 private:
  void showMessage(const QString& message);
  void updateStatistics();

  OpenedTable opened_;
  qt::TableModel* model_;
  QTableView* grid_;
  QComboBox* index_;
  QLineEdit* filter_;
  QLineEdit* search_;
  QTextBrowser* statistics_;
  QLabel* position_;
  QString last_message_;
};

}  // namespace btrv::view
