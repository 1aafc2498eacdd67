// The viewer over the command-line program's sample database, under the offscreen
// platform: the grid, the index chooser, the filter and key search boxes, the statistics,
// edits posted on leaving a row, and a screenshot of the grid kept as a test artifact.
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "tests/qt/sample_database.h"
#include "tools/btrv-view/viewer_window.h"

using namespace btrv;
using btrv::view::ViewerWindow;

// QtTest runs the private slots in the order they are declared, and all of them share one
// database. The two tests that edit cities therefore come after the one that counts the Ljubljana
// rows; a new test that writes data belongs after the tests that rely on the original rows.
class ViewerTest : public QObject {
  Q_OBJECT

 private:
  // Declared before the window, so it is destroyed after it: the directory is removed once the
  // window has let go of the files inside.
  QTemporaryDir dir_;
  std::unique_ptr<ViewerWindow> window_;

  // Handling one event can queue others, such as a repaint after a model change, so several rounds
  // are run. The fixed count keeps a steady stream of events from hanging the test.
  static void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  QString cell(int row, const char* field) const {
    const qt::TableModel* model = window_->model();
    return model->data(model->index(row, model->columnOf(field))).toString();
  }
  // The image has more than one colour in it: something was drawn.
  static bool drawn(const QImage& image) {
    // The top left pixel is the reference and every third pixel both ways is compared with it. A
    // file that could not be loaded gives an image of height zero, so the loop does not run and
    // the answer is false.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3)
        if (image.pixel(x, y) != first) return true;
    return false;
  }

 private slots:
  // Runs once, before the first test. A failure here makes QtTest skip the tests.
  void initTestCase() {
    QVERIFY(dir_.isValid());
    qt_test::MakeSampleDatabase(BTRV_TOOL, dir_.path().toStdString());
  }

  // Runs before each test: a new window, but over the same files, so edits posted by earlier tests
  // are still there.
  void init() {
    view::SourceOptions options;
    options.Target = "customers";
    options.Dictionary = dir_.path().toStdString();
    window_ = std::make_unique<ViewerWindow>(view::OpenTable(options));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    settle();
  }

  // Runs after a failed test too. A test may already have reset the window itself, in which case
  // this does nothing.
  void cleanup() { window_.reset(); }

  void showsTheSampleDatabase() {
    const qt::TableModel* model = window_->model();
    QCOMPARE(model->rowCount(), 8);
    QCOMPARE(model->columnCount(), 6);
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString("Name"));
    QCOMPARE(model->indexName(), QString("ById"));
    QCOMPARE(cell(0, "Name"), QString("Novak"));
    QCOMPARE(window_->indexChooser()->currentText(), QString("ById"));
    const QString statistics = window_->statistics()->toPlainText();
    // The gap between label and count may come out as a tab, a blank or a line break in the plain
    // text, so each of the three passes.
    QVERIFY2(statistics.contains("Records\t8") || statistics.contains("Records 8") ||
                 statistics.contains("Records\n8"),
             qPrintable(statistics));
    QVERIFY(statistics.contains("Key ByName"));

    // The grid as a picture, kept with the build's test artifacts.
    QDir().mkpath(BTRV_ARTIFACTS);
    const QString file = QString(BTRV_ARTIFACTS) + "/btrv-view-sample.png";
    QVERIFY(window_->grid()->grab().save(file, "PNG"));
    const QImage image(file);
    QVERIFY(!image.isNull());
    // The picture is read back from the file, so saving is tested too. The sizes agree at a device
    // pixel ratio of 1; grab() returns a larger pixmap on a scaled display.
    QCOMPARE(image.size(), window_->grid()->size());
    QVERIFY(drawn(image));
  }

  void choosesIndexesFiltersAndSearches() {
    QComboBox* chooser = window_->indexChooser();
    window_->chooseIndex(chooser->findText("ByName"));
    settle();
    QCOMPARE(cell(0, "Name"), QString("Horvat"));
    QCOMPARE(cell(7, "Name"), QString("Zupan"));
    // One small letter must be enough to reach Mlakar, so the search takes the start of a key and
    // does not tell m from M.
    window_->searchBox()->setText("m");
    window_->searchKey();
    settle();
    QCOMPARE(cell(window_->model()->currentRow(), "Name"), QString("Mlakar"));
    QCOMPARE(window_->grid()->currentIndex().row(), window_->model()->currentRow());
    window_->filterBox()->setText("City = 'Ljubljana'");
    window_->applyFilter();
    settle();
    QCOMPARE(window_->model()->rowCount(), 3);
    // A condition without a value is refused with a message, and the previous filter stays in
    // force, hence still 3 rows.
    window_->filterBox()->setText("City = ");
    window_->applyFilter();
    settle();
    QVERIFY(!window_->lastMessage().isEmpty());
    QCOMPARE(window_->model()->rowCount(), 3);
    // Sorting by a column header picks the index on that column.
    window_->filterBox()->clear();
    window_->applyFilter();
    // sectionClicked is a signal; calling it emits it, as a mouse click on the first header would.
    window_->grid()->horizontalHeader()->sectionClicked(0);
    settle();
    QCOMPARE(window_->model()->indexName(), QString("ById"));
    QCOMPARE(chooser->currentText(), QString("ById"));
  }

  void postsEditsOnLeavingTheRow() {
    qt::TableModel* model = window_->model();
    QTableView* grid = window_->grid();
    // The row must be current before the edit, because it is the move away from it that posts.
    grid->setCurrentIndex(model->index(1, model->columnOf("City")));
    QVERIFY(model->setData(model->index(1, model->columnOf("City")), "Split"));
    QCOMPARE(window_->table().GetState(), dsEdit);
    grid->setCurrentIndex(model->index(3, 0));
    settle();
    QCOMPARE(window_->table().GetState(), dsBrowse);
    QCOMPARE(cell(1, "City"), QString("Split"));
    // The window goes first, so that the value found below comes from the file and not from the
    // window's own record.
    window_.reset();
    view::SourceOptions options;
    options.Target = "customers";
    options.Dictionary = dir_.path().toStdString();
    view::OpenedTable opened = view::OpenTable(options);
    // Row 1 in ById order is the record with Id 2.
    QVERIFY(opened.Table->Locate("Id", Variant(2), {}));
    QCOMPARE(opened.Table->FieldByName("City")->GetAsString(), std::string("Split"));
  }

  void closingPostsTheEditOrStaysOpen() {
    qt::TableModel* model = window_->model();
    const int id = model->columnOf("Id");
    // The id key cannot be modified: the post is refused, so the window stays open.
    QVERIFY(model->setData(model->index(0, id), 2));
    QVERIFY(!window_->close());
    QVERIFY(window_->isVisible());
    QVERIFY(window_->lastMessage().contains("Status: 10"));
    // The refused edit is given up, not left pending, so the next setData starts a new one on the
    // old values.
    QCOMPARE(window_->table().GetState(), dsBrowse);
    QVERIFY(model->setData(model->index(0, model->columnOf("City")), "Piran"));
    QVERIFY(window_->close());
    // close() hides the window but window_ still owns it, so its table and model can be read.
    QCOMPARE(window_->table().GetState(), dsBrowse);
    QCOMPARE(cell(0, "City"), QString("Piran"));
  }

  void takesTheLayoutFromADescriptionOrTheKeys() {
    view::SourceOptions options;
    options.Target = dir_.filePath("customers.dat").toStdString();
    options.Layout = dir_.filePath("customers.json").toStdString();
    options.Index = "ByName";
    ViewerWindow described(view::OpenTable(options));
    settle();
    const qt::TableModel* model = described.model();
    QCOMPARE(model->columnCount(), 6);
    QCOMPARE(model->data(model->index(0, model->columnOf("Name"))).toString(), QString("Horvat"));
    // The edit role gives the number itself, where the default role gives the text shown in the
    // grid.
    QCOMPARE(model->data(model->index(0, model->columnOf("Balance")), Qt::EditRole).toDouble(), -40.0);
    // Without either, the key segments are the columns; the bytes between them are not.
    options.Layout.clear();
    options.Index.clear();
    ViewerWindow keys(view::OpenTable(options));
    settle();
    QCOMPARE(keys.model()->columnCount(), 2);
    QCOMPARE(keys.model()->headerData(0, Qt::Horizontal).toString(), QString("key0"));
    // Horvat comes first by name but stands in row 1 here: the rows follow the first key.
    QCOMPARE(keys.model()->data(keys.model()->index(1, 1)).toString(), QString("Horvat"));
  }

  void theProgramSavesAScreenshot() {
    const QString file = dir_.filePath("grid.png");
    // One process object serves all three runs, so each run must have finished before the next
    // start.
    QProcess viewer;
    viewer.start(BTRV_VIEW, {"--dict", dir_.path(), "-i", "ByName", "--screenshot", file, "customers"});
    QVERIFY(viewer.waitForFinished(60000));
    QCOMPARE(viewer.exitCode(), 0);
    QVERIFY(drawn(QImage(file)));
    const QString described = dir_.filePath("described.png");
    viewer.start(BTRV_VIEW, {"--layout", dir_.filePath("customers.json"), "--screenshot", described,
                             dir_.filePath("customers.dat")});
    QVERIFY(viewer.waitForFinished(60000));
    QCOMPARE(viewer.exitCode(), 0);
    QVERIFY(drawn(QImage(described)));
    // There is no screenshot option in this run: the program must end by itself with code 1 when
    // the file cannot be opened.
    viewer.start(BTRV_VIEW, {dir_.filePath("missing.dat")});
    QVERIFY(viewer.waitForFinished(60000));
    QCOMPARE(viewer.exitCode(), 1);
    QVERIFY(viewer.readAllStandardError().contains("missing.dat"));
  }
};

// Supplies main with the QApplication that widgets need. The include after it brings in the moc
// output for a Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(ViewerTest)
#include "viewer_test.moc"
