// The media file dialog as a user meets it, over a folder holding a file of
// every media extension (in mixed case) and two that are not media: the
// filter's shown name lists every extension and is shown whole, and the
// dialog offers exactly the media files.
//   tst_media_file_dialog      Qt Quick's own dialog (no desktop dialog)
//   tst_media_file_dialog_gtk  the desktop's GTK dialog (Qt's gtk3 theme)

#include "core/media/media_kinds.h"
#include "core/platform/desktop_dialogs.h"
#include "features/library/widgets/media_file_picker_bridge.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#ifdef TAVLO_GTK_DIALOG
// GTK's headers use "signals" as a name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gtk/gtk.h>
#pragma pop_macro("signals")
#endif

// Creates one empty file per picker extension plus two others in the folder where the dialog
// opens, then opens the QML dialog through its bridge and inspects what it offers. The names
// collected in initTestCase are the expected result for both variants of the check.
// TAVLO_GTK_DIALOG decides at compile time whether the live dialog is read from the Qt Quick item
// tree or through GTK's C interface. The platform theme has to be settled in main before the
// application object exists. At the end the dialog is rejected, and the pending pick must finish
// without a value.
Q_IMPORT_QML_PLUGIN(Tavlo_LibraryPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_ProfilesPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_SettingsPlugin)

using tavlo::library::MediaFilePickerBridge;

namespace {

// The GTK check requires the filter's name to start with this label.
const QString kLabel = QStringLiteral("動画・音声ファイル");

/// "Mp4" for "mp4", "mOv" for "mov": every extension in some mixed case.
QString mixedCase(const QString& ext, int seed) {
    QString out;
    // A character becomes upper case when i + seed is odd: "mov" gives "mOv" with seed 0 and "MoV"
    // with seed 1. Digits stay as they are.
    for (qsizetype i = 0; i < ext.size(); ++i)
        out += (i + seed) % 2 ? ext[i].toUpper() : ext[i];
    return out;
}

} // namespace

class TestMediaFileDialog : public QObject {
    Q_OBJECT

    QStringList mediaNames_;
    // The second name has a media extension in its middle, so a filter that does not tie its
    // pattern to the end of the name would wrongly offer it.
    QStringList otherNames_{QStringLiteral("notes.txt"), QStringLiteral("clip.mp4.part")};
    QString folder_;

private slots:
    void initTestCase() {
        // The dialog opens in the videos folder (home without one).
        folder_ = QDir::homePath();
        int seed = 0;
        // The running number keeps the names apart and also alternates the case pattern from one
        // extension to the next.
        for (const QString& ext : tavlo::media::kMediaPickerExtensions())
            mediaNames_ << QStringLiteral("take%1.%2").arg(seed).arg(mixedCase(ext, seed++));
        // Opening for writing creates the file, and the QFile closes it at the end of each round.
        // Empty files are enough, because the filter goes by name.
        for (const QString& name : mediaNames_ + otherNames_) {
            QFile f(QDir(folder_).filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The offered names are sorted as well before the comparison, so the dialog's own order
        // does not matter.
        mediaNames_.sort();
    }

    void showsTheWholeFilterAndAppliesIt() {
        // Bridge, engine and window are declared before the dialog, so the dialog that points at
        // them is destroyed first.
        MediaFilePickerBridge bridge;
        QQmlEngine engine;
        // Lets the engine find the Tavlo.Library import among the modules built into the program's
        // resources.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQuickWindow window;
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QQmlComponent component(&engine);
        component.setData("import Tavlo.Library\nMediaFileDialog {}", QUrl(QStringLiteral("qrc:/test/Dialog.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // Initial properties are set before the object is completed, so its bindings see the
        // bridge from the start. The created object belongs to the caller, hence the unique_ptr.
        std::unique_ptr<QObject> dialog(component.createWithInitialProperties(
            {{QStringLiteral("bridge"), QVariant::fromValue(&bridge)},
             {QStringLiteral("parentWindow"), QVariant::fromValue(static_cast<QWindow*>(&window))}}));
        QVERIFY2(dialog, qPrintable(component.errorString()));

        // The future stays pending until the dialog is answered, so the open dialog can be
        // inspected in between.
        auto picked = bridge.pick(tavlo::media::kMediaPickerExtensions());
        QTRY_VERIFY(dialog->property("visible").toBool());
        const QString filter = bridge.nameFilters().value(0);
        // The ASCII bracket starts the patterns, while the name itself uses full-width brackets;
        // cutting here keeps the patterns from satisfying the check below.
        const QString shownName = filter.left(filter.indexOf(QLatin1Char('(')));
        // Each extension must stand as a whole word: between spaces, first after the opening
        // bracket or last before the closing one. A plain contains() would also accept it inside a
        // longer extension.
        for (const QString& ext : tavlo::media::kMediaPickerExtensions())
            QVERIFY2(shownName.contains(QLatin1Char(' ') + ext + QLatin1Char(' ')) ||
                         shownName.contains(QStringLiteral("（") + ext + QLatin1Char(' ')) ||
                         shownName.contains(QLatin1Char(' ') + ext + QStringLiteral("）")),
                     qPrintable(ext + QStringLiteral(" not in ") + shownName));

#ifndef TAVLO_GTK_DIALOG
        checkQuickDialog(window, filter);
#else
        checkGtkDialog();
#endif
        // Reached by name because the test knows the dialog only as a QObject.
        QMetaObject::invokeMethod(dialog.get(), "reject");
        QTRY_VERIFY(picked.isFinished());
        // A rejected dialog is told apart from a selection by the empty optional.
        QVERIFY(!picked.result().has_value());
    }

private:
#ifndef TAVLO_GTK_DIALOG
    // A failed check returns from this helper only, so the caller still goes on to reject the
    // dialog.
    void checkQuickDialog(QQuickWindow& window, const QString& filter) {
        QQuickItem* list = nullptr;
        QQuickItem* combo = nullptr;
        // Walks the window's item tree with the list as a stack. The dialog's parts are searched
        // here because Qt Quick's own dialog is drawn inside the window.
        QList<QQuickItem*> todo{window.contentItem()};
        while (!todo.isEmpty()) {
            QQuickItem* i = todo.takeLast();
            if (i->objectName() == QStringLiteral("fileDialogListView")) list = i;
            // Matched by class name, as the type has no public C++ header; hidden combo boxes are
            // passed over.
            if (i->inherits("QQuickComboBox") && i->isVisible()) combo = i;
            todo << i->childItems();
        }
        QVERIFY2(list && combo, "Qt Quick's own file dialog is not shown");

        // Offered: the media files, whatever the case of their extension.
        QObject* model = list->property("model").value<QObject*>();
        QVERIFY(model);
        QTRY_COMPARE(model->property("status").toInt(), 1); // FolderListModel.Ready
        // The count must match exactly, so any further entry the model lists from that folder
        // would fail the test.
        QTRY_COMPARE(model->property("count").toInt(), mediaNames_.size());
        QStringList offered;
        for (int i = 0; i < model->property("count").toInt(); ++i) {
            // The model is called by name through the meta-object system, so the argument types
            // must match its get(int, QString).
            QVariant name;
            QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariant, name), Q_ARG(int, i),
                                      Q_ARG(QString, QStringLiteral("fileName")));
            offered << name.toString();
        }
        offered.sort();
        QCOMPARE(offered, mediaNames_);

        // The filter's name is shown whole, inside the window.
        QCOMPARE(combo->property("displayText").toString(), filter);
        auto* field = combo->property("contentItem").value<QQuickItem*>();
        QVERIFY(field);
        // Measuring with the field's own font gives the width the text really takes on screen.
        const QFontMetricsF metrics(field->property("font").value<QFont>());
        const QString shown = combo->property("displayText").toString();
        // Only the name has to fit; the patterns after the bracket may be cut off.
        const QString name = shown.left(shown.indexOf(QLatin1Char('('))).trimmed();
        const qreal room = field->width() - field->property("leftPadding").toReal() - field->property("rightPadding").toReal();
        QVERIFY2(metrics.horizontalAdvance(name) <= room,
                 qPrintable(QStringLiteral("%1 px of name in %2 px").arg(metrics.horizontalAdvance(name)).arg(room)));
        // Scene coordinates are those of the window, so the field can be compared with the
        // window's rectangle.
        const QRectF inWindow = field->mapRectToScene(QRectF(0, 0, field->width(), field->height()));
        QVERIFY2(QRectF(0, 0, window.width(), window.height()).contains(inWindow),
                 qPrintable(QStringLiteral("the filter's field at %1,%2 %3x%4")
                                .arg(inWindow.x())
                                .arg(inWindow.y())
                                .arg(inWindow.width())
                                .arg(inWindow.height())));
    }
#else
    void checkGtkDialog() {
        GtkFileChooser* chooser = nullptr;
        // QTRY_VERIFY runs the lambda again until a visible file chooser turns up, as the
        // desktop's dialog may appear late.
        QTRY_VERIFY([&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w; w = w->next)
                if (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
                    chooser = GTK_FILE_CHOOSER(w->data);
            // Only the list belongs to the caller; the windows in it stay GTK's.
            g_list_free(windows);
            return chooser != nullptr;
        }());
        // The list is freed after use, but the filter in it belongs to the chooser and stays valid
        // while the dialog lives.
        GSList* filters = gtk_file_chooser_list_filters(chooser);
        QCOMPARE(g_slist_length(filters), 1u);
        auto* gtkFilter = static_cast<GtkFileFilter*>(filters->data);
        g_slist_free(filters);
        // The desktop's dialog shows the name alone.
        const QString name = QString::fromUtf8(gtk_file_filter_get_name(gtkFilter)).trimmed();
        QVERIFY2(name.startsWith(kLabel), qPrintable(name));
        for (const QString& ext : tavlo::media::kMediaPickerExtensions())
            QVERIFY2(name.contains(ext), qPrintable(ext + QStringLiteral(" not in ") + name));
        // It is not enough that the filter is listed; it must also be the one in force.
        QCOMPARE(gtk_file_chooser_get_filter(chooser), gtkFilter);
        // Puts a name to GTK's own filter. The contains field tells GTK that only the display name
        // is filled in, and utf8 must outlive the call because info points into it.
        const auto offers = [&](const QString& file) {
            const QByteArray utf8 = file.toUtf8();
            GtkFileFilterInfo info{};
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = utf8.constData();
            return gtk_file_filter_filter(gtkFilter, &info) != FALSE;
        };
        for (const QString& file : std::as_const(mediaNames_))
            QVERIFY2(offers(file), qPrintable(file));
        for (const QString& file : std::as_const(otherNames_))
            QVERIFY2(!offers(file), qPrintable(file));
    }
#endif
};

// Written out in place of QTEST_MAIN because Qt reads the platform theme variable while
// QGuiApplication is constructed.
int main(int argc, char** argv) {
#ifdef TAVLO_GTK_DIALOG
    // The desktop's own dialogs, as the program's start asks for them on any
    // desktop (here openbox under Xvfb, where Qt alone would not).
    qunsetenv("QT_QPA_PLATFORMTHEME");
    // The inherited value was removed first, so the check that follows proves that this call set
    // it.
    tavlo::platform::chooseDesktopDialogs();
    if (qgetenv("QT_QPA_PLATFORMTHEME") != "gtk3") qFatal("the start did not ask for the GTK theme");
#else
    // An inherited theme could bring up a desktop dialog, and the item search would then find
    // nothing.
    qunsetenv("QT_QPA_PLATFORMTHEME");
#endif
    QGuiApplication app(argc, argv);
    TestMediaFileDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_media_file_dialog.moc"
