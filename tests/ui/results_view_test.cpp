/*
 * Tests the results window and its parts: the heatmap, network, herd table and summary panel,
 * along with export, the main window's results menu and fitting windows to the screen. Most cases
 * write a small plotting study into a temporary folder with writePlotStudy, open it through
 * ResultsView::fromFolder, then drive widgets found by object name and compare what they show with
 * literal values or with the plots library's own models and SVG writers. Subclasses override the
 * chooseX hooks, so file, folder and resolution dialogs are answered in code. initTestCase points
 * QSettings at a temporary folder before any case runs, so remembered choices stay out of the
 * user's settings.
 */
#include "ui/results_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsSimpleTextItem>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <QtMath>

#include "plots/colour_scale.h"
#include "plots/heatmap_model.h"
#include "plots/network_model.h"
#include "plots/result_folder.h"
#include "plots/svg_writer.h"
#include "tests/plots/plot_study.h"
#include "tests/support/test_support.h"
#include "ui/frm_association.h"
#include "ui/heatmap_view.h"
#include "ui/herd_table.h"
#include "ui/import_dialog.h"
#include "ui/network_view.h"
#include "ui/permutation_dialog.h"
#include "ui/png_resolution_dialog.h"
#include "ui/screen_fit.h"
#include "ui/summary_panel.h"
#include "ui/time_window_dialog.h"

using namespace kelvo;

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::writeFile;

namespace {

// `network` chooses whether writePlotStudy writes the network files; the cases below expect an SRI
// heatmap with them and a percentage heatmap without them.
std::unique_ptr<ui::ResultsView> openStudy(const TempFolder& folder, bool network) {
    plot_testing::writePlotStudy(folder.path(), network);
    QString error;
    std::unique_ptr<ui::ResultsView> view(ui::ResultsView::fromFolder(folder.path(), nullptr, &error));
    if (!view) qFatal("the study does not open: %s", qPrintable(error));
    return view;
}

/// The study of openStudy without network files, with `log` as its run log; "-": none.
std::unique_ptr<ui::ResultsView> openStudyWithLog(const TempFolder& folder, const QString& log) {
    plot_testing::writePlotStudy(folder.path(), false);
    // Any run log already in the folder is removed first, so "-" means no log at all and otherwise
    // only `log` is read.
    fs::remove(folder / "Kelvo1.log");
    if (log != QStringLiteral("-")) writeFile(folder / "Kelvo1.log", log.toStdString());
    QString error;
    std::unique_ptr<ui::ResultsView> view(ui::ResultsView::fromFolder(folder.path(), nullptr, &error));
    if (!view) qFatal("the study does not open: %s", qPrintable(error));
    return view;
}

// The ID must belong to the study: the position looked up is dereferenced directly.
std::size_t at(const ui::ResultsView& view, std::int32_t id) { return *view.data().position(id); }

// Heatmap labels in display order, as a QStringList so QCOMPARE can print both sides.
QStringList labels(const plots::HeatmapModel& model) {
    QStringList list;
    for (const std::string& label : model.labels) list << QString::fromStdString(label);
    return list;
}

/// The window with the folder dialog of "View > Results..." answered by the test.
class TestWindow : public ui::frmAssociation {
public:
    // Returned in place of the folder dialog of "View > Results..."; an empty string acts as a
    // cancelled dialog.
    QString nextFolder;
    // Returned in place of the input file dialog behind the Browse button.
    QString nextFile;

protected:
    QString chooseResultFolder() override { return nextFolder; }
    QString chooseInputFile() override { return nextFile; }
};

}  // namespace

// Slots ending in _data supply the rows for the case of the same name.
class ResultsViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void heatmapOrdersByHerdOrByClustering();
    void heatmapTooltipTellsThePair();
    void heatmapZooms();
    void heatmapScaleStaysInSight();
    void heatmapNamesStayInSight();
    void heatmapPartsHerdsWhereCellsAreLargeEnough();
    void heatmapPdfKeepsTheScalesColours_data();
    void heatmapPdfKeepsTheScalesColours();
    void heatmapTitleIsWhole_data();
    void heatmapTitleIsWhole();
    void networkSliderHidesWeakerEdges();
    void networkLayoutIsTheSameEveryTimeAndNodesCanBeDragged();
    void networkNamesKeepTheSizeOfTheWindowsText();
    void herdTableHoldsEveryMemberAndCopies();
    void herdTableListsAHerdOfSeveralTemplatesOnce();
    void summaryShowsTheRunsFigures();
    void summaryNamesTheFilesOver100MB();
    void namesBesideTheInputNameEveryView();
    void titleAndSummaryNameTheInput_data();
    void titleAndSummaryNameTheInput();
    void summaryNamesTheTimeWindowWhenKnown_data();
    void summaryNamesTheTimeWindowWhenKnown();
    void resultsAfterARunNameItsTimeWindow();
    void exportsEachView_data();
    void exportsEachView();
    void exportFaultsNameTheFile();
    void pngPrintsAsLargeAsThePdf_data();
    void pngPrintsAsLargeAsThePdf();
    void exportAsksThePngsResolution();
    void exportSuggestsTheStudyAndTheTab_data();
    void exportSuggestsTheStudyAndTheTab();
    void svgExportIsThePlotsPicture();
    void viewMenuShowsResultsAfterARun();
    void sizesFitTheAvailableScreen_data();
    void sizesFitTheAvailableScreen();
    void windowsFitTheAvailableScreen();
    void resultsMenuOpensAChosenFolderOrSaysWhyNot();

private:
    // Holds the settings files for the whole run; QTemporaryDir removes the folder when the test
    // object is destroyed.
    QTemporaryDir mSettingsFolder;
};

void ResultsViewTest::initTestCase() {
    QVERIFY(mSettingsFolder.isValid());
    // Both the native and the INI formats are redirected, so settings written in either format
    // land in the temporary folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, mSettingsFolder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, mSettingsFolder.path());
}

void ResultsViewTest::heatmapOrdersByHerdOrByClustering() {
    TempFolder folder;
    auto view = openStudy(folder, false);
    ui::HeatmapView* heatmap = view->heatmap();
    // Without network files the heatmap shows percentages.
    QCOMPARE(heatmap->model().measure, plots::Measure::Percent);
    // By herd the order is 9, 4 | 3, 7 | 8; groupStarts {0, 2, 4} are the positions where each
    // herd begins.
    QCOMPARE(labels(heatmap->model()), (QStringList{"9", "4", "3", "7", "8"}));
    QCOMPARE(heatmap->model().groupStarts, (std::vector<std::size_t>{0, 2, 4}));
    // Combo entry 1 is the clustering order; setOrder back to by-herd moves the combo to entry 0,
    // so widget and model stay in step both ways.
    auto* order = heatmap->findChild<QComboBox*>(QStringLiteral("heatmapOrder"));
    order->setCurrentIndex(1);
    QCOMPARE(heatmap->model().orderKind, plots::OrderKind::ByClustering);
    QCOMPARE(labels(heatmap->model()), (QStringList{"7", "8", "3", "9", "4"}));
    heatmap->setOrder(plots::OrderKind::ByHerd);
    QCOMPARE(order->currentIndex(), 0);
    QCOMPARE(labels(heatmap->model()).front(), QStringLiteral("9"));
}

void ResultsViewTest::heatmapTooltipTellsThePair() {
    TempFolder folder;
    auto view = openStudy(folder, true);
    ui::HeatmapView* heatmap = view->heatmap();
    QCOMPARE(heatmap->model().measure, plots::Measure::Sri);
    // By herd: 9, 4, 3, 7, 8; row 2 is 3, column 3 is 7 (named in the node file).
    const QString tip = heatmap->toolTipAt(heatmap->cellCentre(2, 3));
    QCOMPARE(tip, QStringLiteral("3 and Ama & <Bo>\nfix pairs together: 2\n3 with Ama & <Bo>: 12.5%\n"
                                 "Ama & <Bo> with 3: 0.0%\nSRI: 0.062 (together on 1 of 16 dates)"));
    // A point at (1, 1) lies outside every cell, so it gives no tooltip.
    QVERIFY(heatmap->toolTipAt(QPoint(1, 1)).isEmpty());
}

void ResultsViewTest::heatmapZooms() {
    TempFolder folder;
    auto view = openStudy(folder, false);
    ui::HeatmapView* heatmap = view->heatmap();
    const double before = heatmap->zoom();
    const QSize small = heatmap->canvas()->size();
    heatmap->findChild<QPushButton*>(QStringLiteral("heatmapZoomIn"))->click();
    // The zoom-in button multiplies the zoom by 1.25 and enlarges the canvas.
    QCOMPARE(heatmap->zoom(), before * 1.25);
    QVERIFY(heatmap->canvas()->width() > small.width());
    // The cells stay under their tooltips at any zoom.
    QVERIFY(heatmap->toolTipAt(heatmap->cellCentre(4, 3)).startsWith(QStringLiteral("8 and 7\n")));

    // The keys zoom as the buttons do, wherever the focus is in the view.
    view->show();
    // Key events need an active window, so the view is shown and the test waits for activation.
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    heatmap->canvas()->setFocus();
    const double start = heatmap->zoom();
    // Ctrl+Plus and Ctrl+= both zoom in by 1.25, and Ctrl+Minus zooms out by 0.8, the inverse of
    // 1.25; each key is checked against the running product.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        double factor;
    } keys[] = {{Qt::Key_Plus, Qt::ControlModifier, 1.25},
                {Qt::Key_Equal, Qt::ControlModifier, 1.25},
                {Qt::Key_Minus, Qt::ControlModifier, 0.8}};
    double expected = start;
    for (const auto& press : keys) {
        QTest::keyClick(heatmap->canvas(), static_cast<Qt::Key>(press.key), press.modifiers);
        expected *= press.factor;
        // qFuzzyCompare absorbs the rounding of repeated products.
        QVERIFY2(
            qFuzzyCompare(heatmap->zoom(), expected),
            qPrintable(QStringLiteral("key %1: zoom %2, not %3").arg(press.key).arg(heatmap->zoom()).arg(expected)));
    }
    // With the focus moved to the order combo, Ctrl+Minus must still zoom, so the shortcut belongs
    // to the whole view rather than the canvas.
    heatmap->findChild<QComboBox*>(QStringLiteral("heatmapOrder"))->setFocus();
    QTest::keyClick(heatmap->findChild<QComboBox*>(QStringLiteral("heatmapOrder")), Qt::Key_Minus, Qt::ControlModifier);
    QVERIFY(qFuzzyCompare(heatmap->zoom(), expected * 0.8));
}

namespace {

/// How many pixels of an image have the colour of the scale's strongest value, give or
/// take `tolerance` in each channel.
int strongestPixels(const QImage& image, int tolerance = 0) {
    // Each channel is compared with the colour of scaleColour(1); with a tolerance of 16, a pixel
    // whose red is 10 off still counts.
    const plots::Rgb top = plots::scaleColour(1);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += std::abs(qRed(p) - top.r) <= tolerance && std::abs(qGreen(p) - top.g) <= tolerance &&
                             std::abs(qBlue(p) - top.b) <= tolerance
                         ? 1
                         : 0;
        }
    }
    return count;
}

}  // namespace

/// The colour scale stands beside the scrolled cells, in sight wherever they are scrolled
/// to, and the scrolled picture does not hold another.
void ResultsViewTest::heatmapScaleStaysInSight() {
    TempFolder folder;
    auto view = openStudy(folder, false);
    // The minimum size is lifted so the window can shrink to 480 × 340, which at a zoom of 40
    // forces both scroll bars.
    view->setMinimumSize(0, 0);
    view->resize(480, 340);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    ui::HeatmapView* heatmap = view->heatmap();
    heatmap->setZoom(40);
    auto* scroll = heatmap->findChild<QScrollArea*>(QStringLiteral("heatmapScroll"));
    // A vertical scroll range above 0 shows the cells overflow the viewport; the message gives the
    // canvas and viewport sizes.
    QVERIFY2(scroll->verticalScrollBar()->maximum() > 0, qPrintable(QStringLiteral("%1 x %2 in %3 x %4")
                                                                        .arg(heatmap->canvas()->width())
                                                                        .arg(heatmap->canvas()->height())
                                                                        .arg(scroll->viewport()->width())
                                                                        .arg(scroll->viewport()->height())));
    const QRect before = heatmap->scale()->geometry();
    // The scale widget must show the strongest colour, within 16 per channel, at the top of its
    // bar.
    QVERIFY(strongestPixels(heatmap->scale()->grab().toImage(), 16) > 0);  // the top of the bar
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // Scrolled to both far ends, the scale keeps its place, stays visible and lies outside the
    // scroll area.
    QCOMPARE(heatmap->scale()->geometry(), before);
    QVERIFY(heatmap->scale()->isVisible());
    QVERIFY(!scroll->geometry().intersects(before));
    // The scrolled picture holds nothing right of the cells, where a scale would stand.
    QImage picture(heatmap->canvas()->size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        heatmap->paintOnScreen(painter, heatmap->zoom());
    }
    const std::size_t last = heatmap->model().size() - 1;
    const int right = heatmap->cellCentre(0, last).x() + 22;
    QVERIFY(right < picture.width());
    // Rows are checked from 20 above the first row's centre to 20 below the last row's, the full
    // height of the 40-pixel cells.
    for (int y = heatmap->cellCentre(0, 0).y() - 20; y < heatmap->cellCentre(last, 0).y() + 20; ++y) {
        for (int x = right; x < picture.width(); ++x) {
            QVERIFY2(picture.pixel(x, y) == qRgb(255, 255, 255), qPrintable(QStringLiteral("at %1, %2").arg(x).arg(y)));
        }
    }
}

/// Scrolled to the far corner, the rows and columns in sight are still named: the names
/// are drawn at the left and top edges of the part in sight, as in the whole picture.
void ResultsViewTest::heatmapNamesStayInSight() {
    TempFolder folder;
    auto view = openStudy(folder, false);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    ui::HeatmapView* heatmap = view->heatmap();
    heatmap->setZoom(40);
    auto* scroll = heatmap->findChild<QScrollArea*>(QStringLiteral("heatmapScroll"));
    // 170 pixels is well under five 40-pixel cells plus their names, so the area must scroll both
    // ways.
    scroll->setMaximumSize(170, 170);  // far less than the five cells of 40 pixels and their names
    QApplication::processEvents();
    QImage whole(heatmap->canvas()->size(), QImage::Format_RGB32);
    // The whole picture is filled with the canvas's Base colour, the viewport's background, so
    // painted and grabbed pixels can match exactly.
    whole.fill(heatmap->canvas()->palette().color(QPalette::Base));
    {
        QPainter painter(&whole);
        // Text antialiasing matches what the screen paints, so the name pixels compare equal.
        painter.setRenderHint(QPainter::TextAntialiasing);
        heatmap->paintOnScreen(painter, heatmap->zoom());
    }
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // `shift` is how far the viewport is scrolled.
    const QPoint shift(scroll->horizontalScrollBar()->value(), scroll->verticalScrollBar()->value());
    const std::size_t last = heatmap->model().size() - 1;
    const QPoint lastCell = heatmap->cellCentre(last, last) - QPoint(20, 20);  // its top left
    // The names of the whole picture are scrolled out of sight.
    QVERIFY(shift.x() > heatmap->cellCentre(0, 0).x() - 20);
    QVERIFY(shift.y() > heatmap->cellCentre(0, 0).y() - 20);
    QApplication::processEvents();
    const QImage seen = scroll->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Row names get the width left of the cells, less a 4-pixel gap.
    const int names = heatmap->cellCentre(0, 0).x() - 20 - 4;  // the room of the row names
    // The last row's name, at the left edge, as in the whole picture.
    const QRect rowName(0, lastCell.y(), names, 40);
    // The last row's name strip sits at x = 0 both in the whole picture and in the viewport; only
    // the vertical scroll moves it.
    QCOMPARE(seen.copy(rowName.translated(0, -shift.y())), whole.copy(rowName));
    // The last column's name, at the top edge, as in the whole picture.
    const int nameBottom = heatmap->cellCentre(0, 0).y() - 20 - 4;
    const int length = names - 6;  // the names' room, less the gaps the row names keep
    const QRect columnName(lastCell.x(), nameBottom - length, 40, length);
    // In the viewport the column-name strip is moved to start 4 pixels below the top: with
    // nameBottom 60 and length 50, the strip at y 10 to 60 in the whole picture is sought at y 4
    // to 54.
    QCOMPARE(seen.copy(columnName.translated(-shift.x(), -(nameBottom - length) + 4)), whole.copy(columnName));
}

void ResultsViewTest::heatmapPartsHerdsWhereCellsAreLargeEnough() {
    // Renders eight individuals labelled "x", all values 0 except values[1], at cell size `cell`,
    // starting from white, so any line separating groups shows as a pixel difference.
    const auto picture = [](std::vector<std::size_t> groupStarts, double cell) {
        plots::HeatmapModel model;
        const std::size_t n = 8;
        for (std::size_t i = 0; i < n; ++i) model.order.push_back(i);
        model.labels.assign(n, "x");
        model.values.assign(n * n, 0.0f);
        model.values[1] = 1.0f;
        model.maxValue = 1.0f;
        model.groupStarts = std::move(groupStarts);
        QImage image(ui::heatmapPictureSize(model, cell).toSize(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        ui::paintHeatmap(painter, model, ui::heatmapCells(model), QPointF(0, 0), cell);
        return image;
    };
    // Each individual as its own group must draw exactly as having no groups.
    const std::vector<std::size_t> lone{0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<std::size_t> herds{0, 4};
    // Lone individuals are not parted at any size; herds are where a cell has 2 pixels.
    for (double cell : {12.0, 3.0, 1.5}) {
        QCOMPARE(picture(lone, cell), picture({}, cell));
        // Two herds of four are parted only where a cell is at least 2 pixels: at 12 and 3 the
        // picture differs from the ungrouped one, at 1.5 it does not.
        QCOMPARE(picture(herds, cell) != picture({}, cell), cell >= 2);
    }
}

namespace {

/// A heatmap of `n` individuals, every pair at the top of the scale, as a view exports it.
class UniformHeatmap : public ui::ExportableView {
public:
    // Every value, the diagonal included, equals maxValue, so every pair cell is at the top of the
    // scale; the cell size comes from heatmapGeometry and the cells are rendered once into mCells.
    explicit UniformHeatmap(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) mModel.order.push_back(i);
        mModel.labels.assign(n, "x");
        mModel.values.assign(n * n, 1.0f);
        mModel.maxValue = 1.0f;
        mCell = plots::heatmapGeometry(mModel).cell;
        mCells = ui::heatmapCells(mModel);
    }
    QSize pictureSize() const override { return ui::heatmapPictureSize(mModel, mCell).toSize(); }
    // beginPictureIn fits the picture's own size into `target` before the heatmap is painted at
    // the origin.
    void paintPicture(QPainter& painter, const QRect& target) const override {
        ui::beginPictureIn(painter, target, pictureSize());
        ui::paintHeatmap(painter, mModel, mCells, QPointF(0, 0), mCell);
        painter.restore();
    }
    double cell() const { return mCell; }

private:
    plots::HeatmapModel mModel;
    // Replaced in the constructor by the cell size that heatmapGeometry gives.
    double mCell = 14;
    QImage mCells;
};

/// The pixels of an image within a small distance of a colour in each channel.
qsizetype pixelsNear(const QImage& image, plots::Rgb colour) {
    qsizetype count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // A tolerance of 3 per channel allows for the small colour rounding of rendering the
            // PDF page.
            count += std::abs(qRed(p) - colour.r) <= 3 && std::abs(qGreen(p) - colour.g) <= 3 &&
                             std::abs(qBlue(p) - colour.b) <= 3
                         ? 1
                         : 0;
        }
    }
    return count;
}

}  // namespace

void ResultsViewTest::heatmapPdfKeepsTheScalesColours_data() {
    QTest::addColumn<int>("n");
    // 12 and 301 individuals lie on either side of the 300 limit: drawn rectangles below it, an
    // embedded image above it.
    QTest::newRow("cells as rectangles") << 12;
    QTest::newRow("cells as a picture") << 301;
}

void ResultsViewTest::heatmapPdfKeepsTheScalesColours() {
    QFETCH(int, n);
    TempFolder folder;
    const UniformHeatmap heatmap(static_cast<std::size_t>(n));
    const QString path = QString::fromStdString((folder / "heatmap.pdf").string());
    // exportView returns an empty string on success.
    QCOMPARE(ui::exportView(heatmap, path), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // No DCT filter means the cells were not stored lossily, so their colours survive in the PDF.
    QVERIFY2(!bytes.contains("/DCTDecode"), "the cells are stored as a JPEG");
    // Up to 300 individuals the cells are drawn, not pictured.
    QCOMPARE(bytes.contains("/Subtype /Image"), n > 300);

    // Rendering the page needs the pdftoppm tool; without it the colour checks are skipped.
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty()) QSKIP("pdftoppm (poppler-utils) is not installed");
    QProcess render;
    // The page is rendered at 144 dpi into a single file, page.png, beside the PDF.
    render.start(pdftoppm, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("144"),
                            QStringLiteral("-singlefile"), path, QString::fromStdString((folder / "page").string())});
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 0);
    const QImage page(QString::fromStdString((folder / "page.png").string()));
    QVERIFY(!page.isNull());
    // At 144 dpi a cell of `cell` points is 2 x cell pixels a side: nearly every pixel of
    // the pairs' cells and of the diagonal must show the scale's colour.
    const double pixels = 2 * heatmap.cell();
    const double pairs = static_cast<double>(n) * (n - 1) * pixels * pixels;
    const double diagonal = static_cast<double>(n) * pixels * pixels;
    const qsizetype strongest = pixelsNear(page, plots::scaleColour(1.0));
    QVERIFY2(static_cast<double>(strongest) >= 0.9 * pairs, qPrintable(QString::number(strongest)));
    const qsizetype none = pixelsNear(page, plots::kNoValueColour);
    QVERIFY2(static_cast<double>(none) >= 0.5 * diagonal, qPrintable(QString::number(none)));
}

void ResultsViewTest::heatmapTitleIsWhole_data() {
    QTest::addColumn<bool>("network");
    // Four rows cross SRI against percentages (different titles) with or without the clustering
    // tree above the columns.
    QTest::addColumn<bool>("clustered");  // with the clustering tree over the columns
    QTest::newRow("percentages: the long title") << false << false;
    QTest::newRow("SRI") << true << false;
    QTest::newRow("percentages, clustered") << false << true;
    QTest::newRow("SRI, clustered") << true << true;
}

void ResultsViewTest::heatmapTitleIsWhole() {
    // Five individuals make a picture narrower than its title. Drawn with room to spare,
    // nothing of it lies outside the size that the view's canvas and the exports give it:
    // the title is not cut at any zoom.
    QFETCH(bool, network);
    QFETCH(bool, clustered);
    TempFolder folder;
    auto view = openStudy(folder, network);
    if (clustered) view->heatmap()->setOrder(plots::OrderKind::ByClustering);
    const plots::HeatmapModel& model = view->heatmap()->model();
    const QImage cells = ui::heatmapCells(model);
    // Cell sizes from 0.5 to 40 with the colour scale, and 0.5 and 14 without it; the image is 600
    // wider and 200 taller than the stated size so overflowing ink lands in it.
    for (const auto& [cell, withScale] :
         {std::pair(0.5, true), std::pair(4.0, true), std::pair(8.0, true), std::pair(14.0, true),
          std::pair(40.0, true), std::pair(0.5, false), std::pair(14.0, false)}) {
        const QSizeF size = ui::heatmapPictureSize(model, cell, withScale);
        QImage image(qCeil(size.width()) + 600, qCeil(size.height()) + 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            ui::paintHeatmap(painter, model, cells, QPointF(0, 0), cell, withScale);
        }
        int outside = 0;
        int inkRight = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Gray levels of 250 and above count as background, so faint antialiasing is not
                // counted as ink.
                if (qGray(image.pixel(x, y)) >= 250) continue;
                inkRight = std::max(inkRight, x);
                // Ink at or beyond the rounded-up width or height counts as outside; inkRight
                // reports how far the ink reaches.
                if (x >= qCeil(size.width()) || y >= qCeil(size.height())) ++outside;
            }
        }
        QVERIFY2(outside == 0, qPrintable(QStringLiteral("cells of %1: %2 pixels drawn outside %3 x %4, up to x = %5")
                                              .arg(cell)
                                              .arg(outside)
                                              .arg(size.width())
                                              .arg(size.height())
                                              .arg(inkRight)));
    }
    // The canvas on screen is the picture's size at its zoom, the colour scale beside it.
    const QSizeF shown = ui::heatmapPictureSize(model, view->heatmap()->zoom(), false);
    QVERIFY(view->heatmap()->canvas()->width() >= qCeil(shown.width()));
    QVERIFY(view->heatmap()->canvas()->height() >= qCeil(shown.height()));
}

void ResultsViewTest::networkSliderHidesWeakerEdges() {
    TempFolder folder;
    auto view = openStudy(folder, true);
    // The network view is created only when its tab is first shown.
    QVERIFY(view->findChild<ui::NetworkView*>() == nullptr);  // made when first shown
    view->tabs()->setCurrentIndex(1);
    QVERIFY(view->findChild<ui::NetworkView*>() != nullptr);
    ui::NetworkView* network = view->network();
    // Pairs of list positions in (min, max) order, the form shownEdges uses.
    const auto pair = [&](std::int32_t a, std::int32_t b) {
        return std::make_pair(std::min(at(*view, a), at(*view, b)), std::max(at(*view, a), at(*view, b)));
    };
    QCOMPARE(network->model().measure, plots::Measure::Sri);
    QCOMPARE(network->shownEdges().size(), std::size_t{4});  // few edges: all show at first
    network->setMinimumWeight(0.2);
    QCOMPARE(network->shownEdges(), (std::vector<std::pair<std::size_t, std::size_t>>{pair(7, 8), pair(3, 9)}));
    // The slider counts thousandths of the strongest weight: 0.2 of a strongest SRI of 0.5 is 0.4,
    // so 400.
    QCOMPARE(network->slider()->value(), 400);  // 0.2 of the strongest, 0.5
    // At 1000 only the strongest edge, 7-8 at 0.5, remains.
    network->slider()->setValue(1000);
    QCOMPARE(network->shownEdges(), (std::vector<std::pair<std::size_t, std::size_t>>{pair(7, 8)}));
    // 150 is 0.15 × 0.5 = 0.075.
    network->slider()->setValue(150);  // 0.075: 3-4 (0.1) shows, 7-3 (0.0625) not
    QCOMPARE(network->shownEdges().size(), std::size_t{3});
    // The caption reports the shown and total edges.
    QVERIFY(network->findChild<QLabel*>(QStringLiteral("networkCaption"))->text().contains(QStringLiteral("3 of 4")));

    TempFolder percentFolder;
    auto percentView = openStudy(percentFolder, false);
    // Without the edge file the weight is the mean of the two percentages: 7-8 90, 3-9 80,
    // 3-4 and 9-4 30, 3-7 6.25.
    QCOMPARE(percentView->network()->model().measure, plots::Measure::Percent);
    // With a minimum of 30 the four edges of 90, 80, 30 and 30 show and 3-7 at 6.25 does not, so a
    // weight equal to the minimum is shown.
    percentView->network()->setMinimumWeight(30);
    QCOMPARE(percentView->network()->shownEdges().size(), std::size_t{4});
}

void ResultsViewTest::networkLayoutIsTheSameEveryTimeAndNodesCanBeDragged() {
    TempFolder folder;
    auto first = openStudy(folder, true);
    auto second = openStudy(folder, true);
    // Two views of the same folder place all five nodes identically, so the layout holds no
    // randomness between openings.
    for (std::size_t node = 0; node < 5; ++node) {
        QCOMPARE(first->network()->nodePosition(node), second->network()->nodePosition(node));
    }
    first->resize(900, 800);
    first->tabs()->setCurrentWidget(first->network());
    first->show();
    QVERIFY(QTest::qWaitForWindowExposed(first.get()));
    QGraphicsView* graphics = first->network()->graphicsView();
    const std::size_t node = at(*first, 8);
    const QPointF from = first->network()->nodePosition(node);
    // The node's scene position is mapped into viewport pixels; the drag presses there, moves
    // twice and releases 60 right and 40 down.
    const QPoint press = graphics->mapFromScene(from);
    const QPoint release = press + QPoint(60, 40);
    QTest::mousePress(graphics->viewport(), Qt::LeftButton, {}, press);
    QTest::mouseMove(graphics->viewport(), press + QPoint(20, 10));
    QTest::mouseMove(graphics->viewport(), release);
    QTest::mouseRelease(graphics->viewport(), Qt::LeftButton, {}, release);
    const QPointF moved = first->network()->nodePosition(node);
    // The node must have moved more than 20 scene units.
    QVERIFY2(QLineF(from, moved).length() > 20, "the node was not dragged");
    // Its edge to 7 follows it.
    const auto lines = graphics->scene()->items(moved);
    bool edgeFollows = false;
    for (QGraphicsItem* item : lines) {
        if (auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item)) {
            edgeFollows = edgeFollows || line->line().p1() == moved || line->line().p2() == moved;
        }
    }
    QVERIFY(edgeFollows);
}

void ResultsViewTest::networkNamesKeepTheSizeOfTheWindowsText() {
    TempFolder folder;
    auto view = openStudy(folder, true);
    view->tabs()->setCurrentIndex(1);
    view->resize(700, 600);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    ui::NetworkView* network = view->network();
    QCOMPARE(network->labels().size(), network->model().nodes.size());
    // Label height is measured against the line height of the view's own font.
    const int textHeight = QFontMetrics(network->font()).height();
    QGraphicsView* graphics = network->graphicsView();
    for (double zoom : {1.0, 0.25, 4.0}) {
        // scale() multiplies the current transform, so each step builds on the one before.
        graphics->scale(zoom, zoom);
        for (QGraphicsSimpleTextItem* label : network->labels()) {
            // Each label's bounding box is mapped into viewport pixels and must be at least one
            // text line high at every scale.
            const QRectF shown = label->deviceTransform(graphics->viewportTransform()).mapRect(label->boundingRect());
            QVERIFY2(shown.height() >= textHeight, qPrintable(QStringLiteral("%1 at zoom %2: %3 pixels high, not %4")
                                                                  .arg(label->text())
                                                                  .arg(zoom)
                                                                  .arg(shown.height())
                                                                  .arg(textHeight)));
            // Beside its node, not over it.
            const QRectF node = label->parentItem()
                                    ->deviceTransform(graphics->viewportTransform())
                                    .mapRect(label->parentItem()->boundingRect());
            // A label must start at or past its node's right edge, allowing 1 pixel.
            QVERIFY(shown.left() >= node.right() - 1);
        }
    }
}

void ResultsViewTest::herdTableHoldsEveryMemberAndCopies() {
    TempFolder folder;
    auto view = openStudy(folder, true);
    ui::HerdTable* table = view->herds();
    // Five rows: herd 1 holds 9 and 4, herd 2 holds 7, 3 and 4.
    QCOMPARE(table->rowCount(), 5);  // herd 1: 9, 4; herd 2: 7, 3, 4
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        rows << QStringLiteral("%1 %2 %3 %4")
                    .arg(table->item(r, 0)->text(), table->item(r, 1)->text(), table->item(r, 2)->text(),
                         table->item(r, 3)->text());
    }
    // Columns are herd, template, member and percent; a member with a name shows it in parentheses
    // after the ID.
    QCOMPARE(rows, (QStringList{"1 9 9 100", "1 9 4 50", "2 3 7 (Ama & <Bo>) 50", "2 3 3 100", "2 3 4 50"}));
    // Sorting by percent descending puts 100 first and 50 last; sorting by herd then restores the
    // original order for the copy below.
    table->sortByColumn(3, Qt::DescendingOrder);
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("100"));
    QCOMPARE(table->item(4, 3)->text(), QStringLiteral("50"));
    table->sortByColumn(0, Qt::AscendingOrder);

    // Copying one selected row gives the header line and that row, tab-separated, each ending in a
    // newline.
    table->selectRow(1);
    QTest::keySequence(table, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("Herd\tTemplate\tMember\tPercent of the template's associates\n1\t9\t4\t50\n"));
    table->clearSelection();
    // With nothing selected, copiedText holds the header and all five rows: six newlines.
    QCOMPARE(table->copiedText().count(QLatin1Char('\n')), 6);
}

/// Templates 1 and 2 find the same herd (1, 2), template 3 another (3, 4): two herds.
void ResultsViewTest::herdTableListsAHerdOfSeveralTemplatesOnce() {
    // Results are built in memory, without a folder; templates and herds refer to list positions.
    auto data = std::make_shared<plots::ResultData>();
    data->ids = {1, 2, 3, 4};
    data->names = {"1", "2", "3", "4"};
    data->templates = {0, 1, 2};
    data->herds = {{0, 1}, {0, 1}, {2, 3}};
    // Each herd line is a flag, a template's position, a member's position and its percentage.
    const auto line = [](std::size_t t, std::size_t individual, double percent) {
        return plots::HerdLine{true, t, individual, percent};
    };
    data->herdLines = {line(0, 0, 100), line(0, 1, 60),  line(1, 0, 70),
                       line(1, 1, 100), line(2, 2, 100), line(2, 3, 50)};
    ui::HerdTable table(data);
    QStringList rows;
    for (int r = 0; r < table.rowCount(); ++r) {
        rows << QStringLiteral("%1 | %2 | %3 | %4")
                    .arg(table.item(r, 0)->text(), table.item(r, 1)->text(), table.item(r, 2)->text(),
                         table.item(r, 3)->text());
    }
    // Templates 1 and 2 share the herd {1, 2}, which is listed once with both templates and with
    // the first template's percentages, 100 and 60.
    QCOMPARE(rows, (QStringList{"1 | 1, 2 | 1 | 100", "1 | 1, 2 | 2 | 60", "2 | 3 | 3 | 100", "2 | 3 | 4 | 50"}));
    // Each template's share in the tooltip of a herd of several.
    QCOMPARE(table.item(1, 3)->toolTip(),
             QStringLiteral("Of the associates of 1 (the first template); of each template's:\n1: 60\n2: 100"));
    // A herd found by one template has no tooltip.
    QVERIFY(table.item(2, 3)->toolTip().isEmpty());
}

void ResultsViewTest::summaryShowsTheRunsFigures() {
    TempFolder folder;
    auto view = openStudy(folder, false);
    ui::SummaryPanel* summary = view->summary();
    QCOMPARE(summary->figure(QStringLiteral("Input file")), QStringLiteral("/data/elk.csv"));
    QCOMPARE(summary->figure(QStringLiteral("Result folder")), QString::fromStdString(folder.path().string()));
    QCOMPARE(summary->figure(QStringLiteral("Fixes")), QStringLiteral("123"));
    QCOMPARE(summary->figure(QStringLiteral("Individuals")), QStringLiteral("5"));
    // Dates stay "not known" while the input file cannot be read.
    QVERIFY(summary->figure(QStringLiteral("Dates")).startsWith(QStringLiteral("not known")));
    QCOMPARE(summary->figure(QStringLiteral("Temporal threshold")), QStringLiteral("50 %"));
    QVERIFY(summary->figure(QStringLiteral("Spatial threshold")).startsWith(QStringLiteral("500")));
    // Five individuals make 5 × 4 / 2 = 10 pairs.
    QCOMPARE(summary->figure(QStringLiteral("Pairs together")), QStringLiteral("5 of 10"));
    QCOMPARE(summary->figure(QStringLiteral("Templates")), QStringLiteral("2"));
    // The Open folder button emits openFolderRequested with the folder's path.
    QSignalSpy open(summary, &ui::SummaryPanel::openFolderRequested);
    summary->findChild<QPushButton*>(QStringLiteral("openFolder"))->click();
    QCOMPARE(open.count(), 1);
    QCOMPARE(open.front().front().toString(), QString::fromStdString(folder.path().string()));

    // With the input file there, its dates are counted.
    writeFile(folder / "in.csv", "ID,Date,ID2,X,Y\n7,20100101,0,0,0\n3,20100102,0,0,0\n7,20100102,0,5,5\n");
    writeFile(folder / "Kelvo1.log", "\r\nAssociation routines completed at 11:00:00 on 01/02/26 using " +
                                         (folder / "in.csv").string() + "\r\n=====\r\n");
    QString error;
    std::unique_ptr<ui::ResultsView> again(ui::ResultsView::fromFolder(folder.path(), nullptr, &error));
    QVERIFY2(again, qPrintable(error));
    QCOMPARE(again->summary()->figure(QStringLiteral("Dates")), QStringLiteral("2"));
}

void ResultsViewTest::summaryNamesTheFilesOver100MB() {
    TempFolder folder;
    auto view = openStudy(folder, true);
    // Files of these sizes hold no blocks: their sizes only are set.
    const auto sized = [&](const char* name, std::uintmax_t bytes) {
        writeFile(folder / name, "");
        fs::resize_file(folder / name, bytes);
    };
    // Sizes are counted in units of 1,000,000 bytes and shown to one place in the current locale:
    // 429,000,000 bytes is 429.0 and 123,456,789 is 123.5; exactly 100,000,000 is not over, and
    // other.csv is left out as no file of the run.
    sized("Kelvo1.graphml", 429'000'000);
    sized("Kelvo1_contacts.csv", 100'000'000);  // not over
    sized("Kelvo1_fusions.csv", 123'456'789);
    sized("other.csv", 500'000'000);  // not a file of the run
    QCOMPARE(view->summary()->figure(QStringLiteral("Files over 100 MB")),
             QStringLiteral("Kelvo1.graphml (%1 MB), Kelvo1_fusions.csv (%2 MB)")
                 .arg(QLocale().toString(429.0, 'f', 1), QLocale().toString(123.5, 'f', 1)));

    // Without such files, nothing is said.
    TempFolder small;
    // A folder without large files gives an empty figure.
    QCOMPARE(openStudy(small, true)->summary()->figure(QStringLiteral("Files over 100 MB")), QString());
}

void ResultsViewTest::namesBesideTheInputNameEveryView() {
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), false);
    writeFile(folder / "Kelvo1.log", "\r\nAssociation routines completed at 11:00:00 on 01/02/26 using " +
                                         (folder / "elk.csv").string() + "\r\n=====\r\n");
    // The names file takes the input's stem plus _ids.csv; it names 9 Cleo and 7 Ama.
    writeFile(folder / "elk_ids.csv", "ID,name,tag,fixes,first,last\r\n9,Cleo,T1,4,a,b\r\n7,Ama,T2,4,a,b\r\n");
    QString error;
    std::unique_ptr<ui::ResultsView> view(ui::ResultsView::fromFolder(folder.path(), nullptr, &error));
    QVERIFY2(view, qPrintable(error));
    // Names replace IDs in the same by-herd order; IDs without a name keep the ID.
    QCOMPARE(labels(view->heatmap()->model()), (QStringList{"Cleo", "4", "3", "Ama", "8"}));
    QStringList nodes;
    for (const plots::NetworkNode& node : view->network()->model().nodes) nodes << QString::fromStdString(node.label);
    QVERIFY2(nodes.contains(QStringLiteral("Cleo")) && nodes.contains(QStringLiteral("Ama")),
             qPrintable(nodes.join(',')));
    QStringList members;
    for (int r = 0; r < view->herds()->rowCount(); ++r) members << view->herds()->item(r, 2)->text();
    // Herd members show the ID followed by the name in parentheses.
    QVERIFY2(members.contains(QStringLiteral("9 (Cleo)")), qPrintable(members.join(',')));
    QCOMPARE(view->summary()->figure(QStringLiteral("Names")),
             QStringLiteral("from ") + QString::fromStdString((folder / "elk_ids.csv").string()));

    // A names file that cannot be read leaves the IDs and says why.
    writeFile(folder / "elk_ids.csv", "ID,name\nseven,Ama\n");
    std::unique_ptr<ui::ResultsView> faulty(ui::ResultsView::fromFolder(folder.path(), nullptr, &error));
    QVERIFY2(faulty, qPrintable(error));
    QCOMPARE(labels(faulty->heatmap()->model()), (QStringList{"9", "4", "3", "7", "8"}));
    const QString names = faulty->summary()->figure(QStringLiteral("Names"));
    QVERIFY2(names.startsWith(QStringLiteral("not used")) && names.contains(QStringLiteral("elk_ids.csv, line 2")),
             qPrintable(names));
}

void ResultsViewTest::titleAndSummaryNameTheInput_data() {
    QTest::addColumn<QString>("log");  // the run log; "-": none
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("input");  // the summary's "Input file"
    // Of two records, the last names the input shown in both title and summary.
    QTest::newRow("the last record's input")
        << "\r\nAssociation routines completed at 10:00:00 on 01/02/26 using /old/study.csv\r\n=====\r\n"
           "\r\nAssociation routines completed at 11:00:00 on 01/02/26 using /data/caribou.csv\r\n=====\r\n"
        << "Results of caribou.csv - %1"
        << "/data/caribou.csv";
    // Without a run log the title has no input name and the summary says why.
    QTest::newRow("no run log") << "-"
                                << "Results - %1"
                                << "not known (no run log record)";
}

void ResultsViewTest::titleAndSummaryNameTheInput() {
    QFETCH(QString, log);
    QFETCH(QString, title);
    QFETCH(QString, input);
    TempFolder folder;
    auto view = openStudyWithLog(folder, log);
    QCOMPARE(view->windowTitle(), title.arg(QString::fromStdString(folder.path().string())));
    QCOMPARE(view->summary()->figure(QStringLiteral("Input file")), input);
}

void ResultsViewTest::summaryNamesTheTimeWindowWhenKnown_data() {
    QTest::addColumn<QString>("log");    // the run log of the folder; "-": none
    QTest::addColumn<QString>("shown");  // empty: no line for the window
    // One run record in which %1 is replaced by the time-window line, or by nothing.
    const QString record = QStringLiteral(
        "\r\nAssociation routines completed at 11:00:00 on 01/02/26 using /data/elk.csv\r\n"
        "Parameters: \r\n     Temporal threshold = 50\r\n     Spatial threshold = 500\r\n%1\r\n"
        "5 individuals found \r\n============================================================\r\n");
    QTest::newRow("no run log: not known") << "-"
                                           << "";
    QTest::newRow("a log without a record of the run: not known") << "\r\nsomething else\r\n"
                                                                  << "";
    QTest::newRow("a record without a window")
        << record.arg(QString()) << "none (every pair of fixes of a date compared)";
    QTest::newRow("a record with a window") << record.arg(QStringLiteral("     Time window = 20m\r\n"))
                                            << "20m (two fixes together only when taken at most 20m apart)";
    // Two records, the later without a window, show "none": the last record counts.
    QTest::newRow("the last record counts")
        << record.arg(QStringLiteral("     Time window = 20m\r\n")) + record.arg(QString())
        << "none (every pair of fixes of a date compared)";
}

void ResultsViewTest::summaryNamesTheTimeWindowWhenKnown() {
    QFETCH(QString, log);
    QFETCH(QString, shown);
    TempFolder folder;
    auto view = openStudyWithLog(folder, log);
    ui::SummaryPanel* summary = view->summary();
    QCOMPARE(summary->figure(QStringLiteral("Time window")), shown);
    // Without a window figure no label named "summary Time window" exists at all.
    QCOMPARE(summary->findChild<QLabel*>(QStringLiteral("summary Time window")) != nullptr, !shown.isEmpty());
}

void ResultsViewTest::resultsAfterARunNameItsTimeWindow() {
    // The scope guard clears the remembered settings even when a QVERIFY leaves the case early.
    const auto forget = qScopeGuard([] { QSettings(QStringLiteral("Kelvo"), QStringLiteral("Association")).clear(); });
    TempFolder folder;
    writeFile(folder / "in.csv", testing_support::timedStudyInput());
    TestWindow w;
    w.findChild<QLineEdit*>(QStringLiteral("txtUnits"))->setText(QStringLiteral("10"));
    w.nextFile = QString::fromStdString((folder / "in.csv").string());
    // Browse loads nextFile; the Run button is enabled once the input has been read.
    w.findChild<QPushButton*>(QStringLiteral("cmdBrowse"))->click();
    QVERIFY(QTest::qWaitFor([&] { return w.findChild<QPushButton*>(QStringLiteral("cmdDoIt"))->isEnabled(); }, 2000));
    QSignalSpy ended(&w, &ui::frmAssociation::runEnded);
    // Two runs: one with a 20m window, one with the window cleared.
    for (const QString& window : {QStringLiteral("20m"), QString()}) {
        w.findChild<QAction*>(QStringLiteral("mnuFileTimeWindow"))->trigger();
        ui::TimeWindowDialog* dialog = nullptr;
        // The visible dialog is taken, since dialogs from earlier passes can remain as hidden
        // children.
        for (auto* open : w.findChildren<ui::TimeWindowDialog*>()) {
            if (open->isVisible()) dialog = open;
        }
        QVERIFY(dialog);
        dialog->findChild<QLineEdit*>(QStringLiteral("txtTimeWindow"))->setText(window);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(w.timeWindowText(), window);

        // The count is taken before the click so the wait is for this run's runEnded signal.
        const qsizetype runs = ended.count();
        w.findChild<QPushButton*>(QStringLiteral("cmdDoIt"))->click();
        QVERIFY(QTest::qWaitFor([&] { return ended.count() == runs + 1; }, 10000));
        QVERIFY(ended.back().front().toBool());
        QMessageBox* box = nullptr;
        // The success box is found by its object name; results open only after its Ok is clicked.
        QVERIFY(QTest::qWaitFor([&] { return (box = w.findChild<QMessageBox*>(QStringLiteral("successBox"))); }, 5000));
        box->button(QMessageBox::Ok)->click();
        ui::ResultsView* view = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (auto* shown : w.findChildren<ui::ResultsView*>()) {
                    if (shown->isVisible()) view = shown;
                }
                return view != nullptr;
            },
            2000));
        const QString figure = view->summary()->figure(QStringLiteral("Time window"));
        QVERIFY2(
            window.isEmpty() ? figure.startsWith(QStringLiteral("none ")) : figure.startsWith(QStringLiteral("20m ")),
            qPrintable(figure));
        view->close();
        // A short wait lets the close be processed before the next view is looked for.
        QTest::qWait(20);

        // The folder alone tells it too, through the run log.
        w.nextFolder = QString::fromStdString(folder.path().string());
        w.findChild<QAction*>(QStringLiteral("mnuViewResults"))->trigger();
        view = nullptr;
        for (auto* shown : w.findChildren<ui::ResultsView*>()) {
            if (shown->isVisible()) view = shown;
        }
        QVERIFY(view);
        QCOMPARE(view->summary()->figure(QStringLiteral("Time window")), figure);
        view->close();
        QTest::qWait(20);
    }
}

void ResultsViewTest::exportsEachView_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("ending");
    const char* tabs[] = {"heatmap", "network", "herds", "summary"};
    // Twelve rows, one for each of four tabs and three file types, named e.g. "heatmap png".
    for (int tab = 0; tab < 4; ++tab) {
        for (const char* ending : {"png", "svg", "pdf"}) {
            QTest::addRow("%s %s", tabs[tab], ending) << tab << QString::fromLatin1(ending);
        }
    }
}

void ResultsViewTest::exportsEachView() {
    QFETCH(int, tab);
    QFETCH(QString, ending);
    TempFolder folder;
    auto view = openStudy(folder, true);
    view->tabs()->setCurrentIndex(tab);
    const QString path = QString::fromStdString((folder / "picture.").string()) + ending;
    // A fixed 640 × 480 size is asked for; an empty return means success.
    QCOMPARE(view->exportCurrent(path, QSize(640, 480)), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (ending == QLatin1String("png")) {
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(640, 480));
        const QImage image = reader.read();
        // Something is drawn: not every pixel is white.
        bool drawn = false;
        // Every third pixel in each direction is enough to find a drawn one.
        for (int y = 0; y < image.height() && !drawn; y += 3) {
            for (int x = 0; x < image.width() && !drawn; x += 3) drawn = image.pixel(x, y) != qRgb(255, 255, 255);
        }
        QVERIFY(drawn);
    } else if (ending == QLatin1String("svg")) {
        // The SVG must parse as XML to its end, render, and have a 640 × 480 viewBox.
        QXmlStreamReader xml(bytes);
        while (!xml.atEnd()) xml.readNext();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QSvgRenderer renderer(bytes);
        QVERIFY(renderer.isValid());
        QCOMPARE(renderer.viewBox(), QRect(0, 0, 640, 480));
    } else {
        QVERIFY(bytes.startsWith("%PDF-"));
        // The page is the size asked for, in points.
        const QRegularExpressionMatch box =
            QRegularExpression(QStringLiteral("/MediaBox \\[([^\\]]*)\\]")).match(QString::fromLatin1(bytes));
        QVERIFY(box.hasMatch());
        // The MediaBox's third and fourth numbers are the page width and height in points.
        const QStringList corners = box.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QCOMPARE(corners.size(), 4);
        QCOMPARE(qRound(corners[2].toDouble()), 640);
        QCOMPARE(qRound(corners[3].toDouble()), 480);
    }
    // No file whose name starts with a dot is left in the folder after the export.
    QCOMPARE(QDir(QString::fromStdString(folder.path().string()))
                 .entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
             QStringList());  // no temporary file left
}

namespace {

// Exports the current tab to `path` and returns the file's bytes; an empty QSize lets the view
// choose the size, and a failure message aborts the binary.
std::string exported(ui::ResultsView& view, const fs::path& path, QSize size = QSize()) {
    const QString fault = view.exportCurrent(QString::fromStdString(path.string()), size);
    if (!fault.isEmpty()) qFatal("%s", qPrintable(fault));
    return testing_support::readFile(path);
}

}  // namespace

void ResultsViewTest::svgExportIsThePlotsPicture() {
    TempFolder folder;
    auto view = openStudy(folder, true);
    // What a run's --plot writes for these results: the same tables, the default models.
    const plots::ResultData results = plots::readResultFolder(folder.path());
    const fs::path svg = folder / "picture.svg";

    view->tabs()->setCurrentIndex(0);
    const std::string heatmap = exported(*view, svg);
    // The default export equals the library's SVG of both the default model and the view's current
    // model.
    QVERIFY(heatmap == plots::heatmapSvg(plots::buildHeatmapModel(results)));
    QVERIFY(heatmap == plots::heatmapSvg(view->heatmap()->model()));
    QVERIFY(exported(*view, svg, QSize(640, 480)) == plots::heatmapSvg(view->heatmap()->model(), {640, 480}));
    // Another order is exported as the view shows it.
    auto* order = view->heatmap()->findChild<QComboBox*>(QStringLiteral("heatmapOrder"));
    order->setCurrentIndex(1);
    QVERIFY(view->heatmap()->model().orderKind == plots::OrderKind::ByClustering);
    // After reordering, the export equals the library's clustering-order picture.
    QVERIFY(exported(*view, svg) ==
            plots::heatmapSvg(plots::buildHeatmapModel(results, plots::OrderKind::ByClustering)));

    ui::NetworkView* network = view->network();
    view->tabs()->setCurrentIndex(1);
    const std::string first = exported(*view, svg);
    QVERIFY(first == plots::networkSvg(plots::buildNetworkModel(results)));
    // The edges the slider leaves shown: here only 7-8 (SRI 0.5).
    network->setMinimumWeight(0.3);
    const std::string fewer = exported(*view, svg);
    QVERIFY(fewer == plots::networkSvg(network->model(), 0.3));
    QVERIFY(fewer != first);
    QVERIFY(exported(*view, svg, QSize(500, 300)) == plots::networkSvg(network->model(), 0.3, {500, 300}));

    // A dragged node is exported where it stands; dragged back, the picture is as before.
    const std::size_t node = at(*view, 8);
    const QPointF from = network->nodePosition(node);
    QGraphicsItem* item = nullptr;
    for (QGraphicsItem* candidate : network->graphicsView()->scene()->items(from)) {
        // The last ellipse item found under the node's position is taken as the node.
        if (qgraphicsitem_cast<QGraphicsEllipseItem*>(candidate)) item = candidate;
    }
    QVERIFY(item);
    // A moved item changes the export; moving it back restores the export exactly, so exports read
    // the items' current positions.
    item->setPos(from + QPointF(-30, 25));
    QVERIFY(exported(*view, svg) != fewer);
    item->setPos(from);
    QVERIFY(exported(*view, svg) == fewer);
}

namespace {

/// The results view with the save dialog of "Export..." answered by the test.
class ExportingView : public ui::ResultsView {
public:
    using ui::ResultsView::ResultsView;
    // Every path offered to the save dialog, in order; returning an empty string cancels, so
    // nothing is written.
    QStringList suggested;

protected:
    QString chooseExportFile(const QString& offered) override {
        suggested << offered;
        return QString();  // cancelled: nothing is written
    }
};

}  // namespace

void ResultsViewTest::exportSuggestsTheStudyAndTheTab_data() {
    QTest::addColumn<QString>("input");      // as the run log names it; empty: no run log
    QTest::addColumn<QStringList>("names");  // for the tabs in order; %1: the folder's name
    QTest::newRow("a run of caribou.csv")
        << "/data/caribou.csv"
        << QStringList{"caribou_heatmap.png", "caribou_network.png", "caribou_herds.png", "caribou_summary.png"};
    QTest::newRow("an imported study") << "/data/collars_study.csv"
                                       << QStringList{"collars_study_heatmap.png", "collars_study_network.png",
                                                      "collars_study_herds.png", "collars_study_summary.png"};
    // Without a run log the folder's name replaces the study's.
    QTest::newRow("no run log: the folder's name")
        << "" << QStringList{"%1_heatmap.png", "%1_network.png", "%1_herds.png", "%1_summary.png"};
    // An input whose base name is empty also falls back to the folder's name.
    QTest::newRow("an input without a name to take")
        << "/data/.csv" << QStringList{"%1_heatmap.png", "%1_network.png", "%1_herds.png", "%1_summary.png"};
}

void ResultsViewTest::exportSuggestsTheStudyAndTheTab() {
    QFETCH(QString, input);
    QFETCH(QStringList, names);
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), true);
    fs::remove(folder / "Kelvo1.log");
    if (!input.isEmpty()) {
        writeFile(folder / "Kelvo1.log", "\r\nAssociation routines completed at 11:00:00 on 01/02/26 using " +
                                             input.toStdString() + "\r\n=====\r\n");
    }
    const std::vector<std::string> before = testing_support::listFolder(folder.path());
    // Built directly from the result data so that the overridden chooseExportFile is used.
    ExportingView view(std::make_shared<const plots::ResultData>(plots::readResultFolder(folder.path())));
    const QString folderName = QString::fromStdString(folder.path().filename().string());
    QStringList expected;
    // For each tab, the Export action offers the study name plus the tab's name in the results
    // folder.
    for (int tab = 0; tab < view.tabs()->count(); ++tab) {
        view.tabs()->setCurrentIndex(tab);
        view.findChild<QAction*>(QStringLiteral("mnuResultsExport"))->trigger();
        expected << QDir(QString::fromStdString(folder.path().string())).filePath(names[tab].arg(folderName));
    }
    QCOMPARE(view.suggested, expected);
    for (const QString& path : view.suggested) {
        // No suggested name begins with a dot, so the offered file would not be hidden.
        QVERIFY2(!QFileInfo(path).fileName().startsWith(QLatin1Char('.')), qPrintable(path));
    }
    // Every dialog was cancelled, so the folder lists exactly what it held before.
    QCOMPARE(testing_support::listFolder(folder.path()), before);  // cancelled: nothing written
}

void ResultsViewTest::exportFaultsNameTheFile() {
    TempFolder folder;
    auto view = openStudy(folder, false);
    const QString wrongEnding = QString::fromStdString((folder / "picture.gif").string());
    // An unknown ending is refused with a message naming the file and the allowed endings.
    QCOMPARE(view->exportCurrent(wrongEnding),
             QStringLiteral("The picture was not written to \"%1\": the name must end in .png, .svg or .pdf")
                 .arg(wrongEnding));
    const QString noFolder = QString::fromStdString((folder / "missing" / "picture.png").string());
    // A missing folder gives a message that starts with the file name and leaves no file.
    const QString fault = view->exportCurrent(noFolder);
    QVERIFY2(fault.startsWith(QStringLiteral("The picture was not written to \"%1\": ").arg(noFolder)),
             qPrintable(fault));
    QVERIFY(!QFile::exists(noFolder));
}

namespace {

/// The resolution a PNG file states in its pHYs chunk, in dots per inch; 0 without one or
/// in other units than the metre.
double statedDpi(const QByteArray& png) {
    // The chunk is found by searching for its type; it needs 13 bytes from the type on: 4 for the
    // type, 4 each for x and y, 1 for the unit.
    const qsizetype at = png.indexOf("pHYs");
    if (at < 0 || at + 13 > png.size()) return 0;
    // Reads four bytes big-endian as an unsigned 32-bit number.
    const auto number = [&](qsizetype from) {
        quint32 value = 0;
        for (qsizetype k = 0; k < 4; ++k) value = (value << 8) | static_cast<quint8>(png[from + k]);
        return value;
    };
    const quint32 x = number(at + 4);
    // Only equal x and y in unit 1, the metre, give a value.
    if (number(at + 8) != x || png[at + 12] != 1) return 0;
    // Pixels per metre times 0.0254 gives dots per inch: 11,811 × 0.0254 = 299.9994, rounded to
    // 300.
    return std::round(x * 0.0254);
}

/// The page of a PDF file, in points.
QSizeF pdfPage(const QByteArray& pdf) {
    const QRegularExpressionMatch box =
        QRegularExpression(QStringLiteral("/MediaBox \\[([^\\]]*)\\]")).match(QString::fromLatin1(pdf));
    // A missing MediaBox or one without four numbers gives an empty size.
    if (!box.hasMatch()) return {};
    const QStringList corners = box.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return corners.size() == 4 ? QSizeF(corners[2].toDouble(), corners[3].toDouble()) : QSizeF();
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    // An unreadable file gives empty bytes, which the callers' checks then reject.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

void ResultsViewTest::pngPrintsAsLargeAsThePdf_data() {
    QTest::addColumn<int>("tab");
    // Rows cover the heatmap with no resolution chosen and at 150 and 600 dpi, the network at none
    // and at 96, and the herds at 200.
    QTest::addColumn<int>("dpi");  // 0: none chosen
    QTest::newRow("heatmap, none chosen") << 0 << 0;
    QTest::newRow("heatmap at 150 dpi") << 0 << 150;
    QTest::newRow("heatmap at 600 dpi") << 0 << 600;
    QTest::newRow("network, none chosen") << 1 << 0;
    QTest::newRow("network at 96 dpi") << 1 << 96;
    QTest::newRow("herds at 200 dpi") << 2 << 200;
}

/// A PNG file printed at the resolution it states is as large as the PDF file of the same
/// view, 300 dots per inch unless another resolution is chosen.
void ResultsViewTest::pngPrintsAsLargeAsThePdf() {
    QFETCH(int, tab);
    QFETCH(int, dpi);
    TempFolder folder;
    auto view = openStudy(folder, true);
    view->tabs()->setCurrentIndex(tab);
    const QString png = QString::fromStdString((folder / "picture.png").string());
    const QString pdf = QString::fromStdString((folder / "picture.pdf").string());
    // Without a resolution argument exportCurrent is expected to use 300 dpi.
    QCOMPARE(dpi == 0 ? view->exportCurrent(png) : view->exportCurrent(png, QSize(), dpi), QString());
    QCOMPARE(view->exportCurrent(pdf), QString());
    const int expectedDpi = dpi == 0 ? 300 : dpi;
    const QByteArray bytes = fileBytes(png);
    QCOMPARE(statedDpi(bytes), static_cast<double>(expectedDpi));
    const QSize pixels = QImageReader(png).size();
    const QSizeF page = pdfPage(fileBytes(pdf));
    QVERIFY(!page.isEmpty());
    // Within a pixel of the page's size in inches at the stated resolution.
    QVERIFY2(std::abs(pixels.width() - page.width() / 72 * expectedDpi) <= 1 &&
                 std::abs(pixels.height() - page.height() / 72 * expectedDpi) <= 1,
             qPrintable(QStringLiteral("%1 x %2 pixels for a page of %3 x %4 points")
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(page.width())
                            .arg(page.height())));
    // At 300 dpi or more the heatmap of five individuals must exceed 1000 pixels in width.
    if (tab == 0 && expectedDpi >= 300) {
        // A print-fit heatmap of a few individuals: over a thousand pixels wide.
        QVERIFY2(pixels.width() > 1000, qPrintable(QString::number(pixels.width())));
    }
}

namespace {

/// The results view with the dialogs of "Export..." answered by the test.
class ResolutionView : public ui::ResultsView {
public:
    using ui::ResultsView::ResultsView;
    QString file;
    int answer = 0;  ///< 0: cancel
    // The resolution offered each time the PNG question is asked.
    QList<int> offered;
    // The picture size, in points, passed with each question.
    QList<QSize> points;

protected:
    QString chooseExportFile(const QString&) override { return file; }
    // Records the question and returns `answer`; 0 cancels the export.
    int choosePngResolution(QSize picture, int dpi) override {
        offered << dpi;
        points << picture;
        return answer;
    }
};

}  // namespace

void ResultsViewTest::exportAsksThePngsResolution() {
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), true);
    ResolutionView view(std::make_shared<const plots::ResultData>(plots::readResultFolder(folder.path())));
    QAction* exportAction = view.findChild<QAction*>(QStringLiteral("mnuResultsExport"));
    const QString png = QString::fromStdString((folder / "heatmap.png").string());
    view.file = png;

    view.answer = 0;
    exportAction->trigger();
    // A cancelled question writes nothing.
    QVERIFY(!QFile::exists(png));  // cancelled: nothing written

    view.answer = 150;
    exportAction->trigger();
    // At 150 the file states 150 dpi and its pixel size is pixelsAt of the heatmap's picture size
    // at 150.
    QCOMPARE(statedDpi(fileBytes(png)), 150.0);
    QCOMPARE(QImageReader(png).size(), ui::pixelsAt(view.heatmap()->pictureSize(), 150));
    QCOMPARE(view.points.last(), view.heatmap()->pictureSize());

    // The resolution last chosen is offered again; vector files are not asked about.
    view.file = QString::fromStdString((folder / "heatmap.svg").string());
    // An SVG export asks no question, so `offered` gains nothing from it.
    exportAction->trigger();
    QVERIFY(QFile::exists(view.file));
    // The cancelled and the 150 exports were both offered 300, so a cancel leaves the remembered
    // value alone.
    QCOMPARE(view.offered, (QList<int>{300, 300}));
    view.file = png;
    exportAction->trigger();
    // After 150 was chosen, the next PNG export offers 150.
    QCOMPARE(view.offered, (QList<int>{300, 300, 150}));

    // The dialog tells the pixels and the printed size of a resolution.
    ui::PngResolutionDialog dialog(QSize(720, 360), 300);
    QCOMPARE(dialog.sizeText(), QStringLiteral("3000 x 1500 pixels, 25.4 x 12.7 cm printed"));
    dialog.dpiBox()->setValue(72);
    QCOMPARE(dialog.dpi(), 72);
    QCOMPARE(dialog.sizeText(), QStringLiteral("720 x 360 pixels, 25.4 x 12.7 cm printed"));
}

void ResultsViewTest::viewMenuShowsResultsAfterARun() {
    const auto forget = qScopeGuard([] { QSettings(QStringLiteral("Kelvo"), QStringLiteral("Association")).clear(); });
    TempFolder folder;
    writeFile(folder / "in.csv", testing_support::exampleInput());
    for (bool show : {true, false}) {
        {
            // The checkable action is set in a window of its own that is then destroyed, so the
            // next window must take the value from the remembered settings.
            TestWindow setter;
            auto* item = setter.findChild<QAction*>(QStringLiteral("mnuViewShowResults"));
            QVERIFY(item && item->isCheckable());
            if (item->isChecked() != show) item->trigger();
        }
        TestWindow w;
        QCOMPARE(w.findChild<QAction*>(QStringLiteral("mnuViewShowResults"))->isChecked(), show);  // remembered
        w.nextFile = QString::fromStdString((folder / "in.csv").string());
        w.findChild<QPushButton*>(QStringLiteral("cmdBrowse"))->click();
        QVERIFY(
            QTest::qWaitFor([&] { return w.findChild<QPushButton*>(QStringLiteral("cmdDoIt"))->isEnabled(); }, 2000));
        QSignalSpy ended(&w, &ui::frmAssociation::runEnded);
        w.findChild<QPushButton*>(QStringLiteral("cmdDoIt"))->click();
        QVERIFY(QTest::qWaitFor([&] { return ended.count() == 1; }, 10000));
        QMessageBox* box = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (box = w.findChild<QMessageBox*>(QStringLiteral("successBox"))); }, 5000));
        // No results view exists while the success message is still open.
        QVERIFY(w.findChild<ui::ResultsView*>() == nullptr);  // not before the message is read
        box->button(QMessageBox::Ok)->click();
        // A short wait lets the results view be created once the message is closed.
        QTest::qWait(50);
        auto* view = w.findChild<ui::ResultsView*>();
        QCOMPARE(view != nullptr, show);
        if (view) {
            QVERIFY(view->isVisible());
            QCOMPARE(view->data().folder, folder.path());
            QVERIFY2(view->windowTitle().startsWith(QStringLiteral("Results of in.csv - ")),
                     qPrintable(view->windowTitle()));
            QCOMPARE(view->summary()->figure(QStringLiteral("Input file")),
                     QString::fromStdString((folder / "in.csv").string()));
        }
    }
}

void ResultsViewTest::sizesFitTheAvailableScreen_data() {
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("fitted");
    QTest::newRow("room enough") << QSize(1000, 800) << QRect(0, 0, 1600, 1000) << QSize(1000, 800);
    // 1600 x 1000 at a scale factor of 2.
    QTest::newRow("scaled by 2") << QSize(1000, 800) << QRect(0, 0, 800, 500) << QSize(784, 452);
    QTest::newRow("a panel at the left") << QSize(1000, 800) << QRect(64, 0, 736, 600) << QSize(720, 552);
    // A width that fits is kept; only the height shrinks, to 320 - 48 = 272.
    QTest::newRow("only the height") << QSize(460, 300) << QRect(0, 24, 1024, 320) << QSize(460, 272);
}

void ResultsViewTest::sizesFitTheAvailableScreen() {
    QFETCH(QSize, wanted);
    QFETCH(QRect, available);
    QFETCH(QSize, fitted);
    QCOMPARE(ui::fitWithin(wanted, available), fitted);
}

void ResultsViewTest::windowsFitTheAvailableScreen() {
    // The results view asks for 1000 x 800. The offscreen screen has 800 x 800 pixels;
    // the test runs again on one of 1600 x 1000 at QT_SCALE_FACTOR=2 (800 x 500 units).
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // `room` is the available area less the frame allowance each window must fit inside.
    const QSize room = available.size() - ui::kFrameRoom;
    TempFolder folder;
    auto view = openStudy(folder, true);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    const auto fits = [&](QWidget* window) {
        const QString what = window->objectName() + QStringLiteral(" at %1, %2 of %3 x %4 in %5 x %6")
                                                        .arg(window->x())
                                                        .arg(window->y())
                                                        .arg(window->width())
                                                        .arg(window->height())
                                                        .arg(available.width())
                                                        .arg(available.height());
        // A window fits when its size is within `room` and its geometry lies inside the available
        // area.
        QVERIFY2(window->width() <= room.width() && window->height() <= room.height(), qPrintable(what));
        QVERIFY2(available.contains(window->geometry()), qPrintable(what));
    };
    fits(view.get());
    // Where the screen has room, the view keeps its asked-for 1000 × 800.
    if (available.width() >= 1000 + ui::kFrameRoom.width() && available.height() >= 800 + ui::kFrameRoom.height()) {
        QCOMPARE(view->size(), QSize(1000, 800));  // as asked, where the screen has room
    }
    if (available.width() >= 800) {
        // Narrowed to 784 units, the heatmap's hint takes two lines rather than being cut.
        auto* hint = view->heatmap()->findChild<QLabel*>(QStringLiteral("heatmapHint"));
        QVERIFY(hint);
        const QRect space = hint->contentsRect();
        const QRect needed =
            hint->fontMetrics().boundingRect(space, hint->wordWrap() ? Qt::TextWordWrap : 0, hint->text());
        QVERIFY2(needed.width() <= space.width() && needed.height() <= space.height(),
                 qPrintable(QStringLiteral("%1 x %2 in %3 x %4")
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(space.width())
                                .arg(space.height())));
    }
    // The permutation, import and time-window dialogs must fit the same screen.
    ui::PermutationDialog* permutation = view->openPermutationTest();
    QVERIFY(QTest::qWaitForWindowExposed(permutation));
    fits(permutation);
    permutation->close();
    ui::ImportDialog import(view.get());
    import.show();
    QVERIFY(QTest::qWaitForWindowExposed(&import));
    fits(&import);
    ui::TimeWindowDialog window(QString(), QString(), 1, view.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    fits(&window);
}

void ResultsViewTest::resultsMenuOpensAChosenFolderOrSaysWhyNot() {
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), false);
    TestWindow w;
    w.nextFolder = QString::fromStdString(folder.path().string());
    w.findChild<QAction*>(QStringLiteral("mnuViewResults"))->trigger();
    auto* view = w.findChild<ui::ResultsView*>();
    QVERIFY(view);
    // The chosen folder opens as a view of the five individuals.
    QCOMPARE(view->data().size(), std::size_t{5});

    TempFolder empty;
    w.nextFolder = QString::fromStdString(empty.path().string());
    w.findChild<QAction*>(QStringLiteral("mnuViewResults"))->trigger();
    // An empty folder brings the results error box, which names the result file that cannot be
    // read.
    auto* box = w.findChild<QMessageBox*>(QStringLiteral("resultsErrorBox"));
    QVERIFY(box);
    QCOMPARE(box->informativeText(), QStringLiteral("cannot read \"%1\": No such file or directory")
                                         .arg(QString::fromStdString((empty / "Kelvo1.csv").string())));
    // An empty choice stands for a cancelled dialog, so triggering the action again must do
    // nothing.
    w.nextFolder.clear();  // cancelled: nothing happens
    w.findChild<QAction*>(QStringLiteral("mnuViewResults"))->trigger();
}

QTEST_MAIN(ResultsViewTest)
#include "results_view_test.moc"
