// The client's UI services: the Qt message box shows the caption, the text and the program's own
// button texts and answers with the button pressed; the scripted services answer in order and
// fall back to the non-destructive button; the file picker's list speaks Chinese; the Qt prompter
// returns at once without sound.
#include <QAbstractButton>
#include <QApplication>
#include <QDataStream>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QFile>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTextToSpeech>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <memory>
#include <thread>

#include "shell/ui/FileDialogTexts.h"
#include "shell/ui/Prompter.h"
#include "shell/ui/QtTexts.h"
#include "shell/ui/ShellUi.h"
#include "tests/support/Patience.h"
#include "tests/support/client/ScriptedShellUi.h"

using namespace marlox;

// Registering both enums with the meta-type system lets them be stored in QTest data columns and
// read back with QFETCH.
Q_DECLARE_METATYPE(marlox::MessageButtons)
Q_DECLARE_METATYPE(marlox::MessageAnswer)

class ShellUiTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the buttons asked for, the labels the box must show in any order, the label
    // to click and the answer ShowMessage must return. For example, YesNoCancel shows three
    // labels, and clicking "是" gives Yes.
    void qtMessageBox_data()
    {
        QTest::addColumn<MessageButtons>("buttons");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("press");
        QTest::addColumn<MessageAnswer>("answer");
        QTest::newRow("ok") << MessageButtons::Ok << QStringList{"确定"} << "确定"
                            << MessageAnswer::Ok;
        QTest::newRow("ok cancel, cancel")
            << MessageButtons::OkCancel << QStringList{"确定", "取消"} << "取消"
            << MessageAnswer::Cancel;
        QTest::newRow("ok cancel, ok") << MessageButtons::OkCancel << QStringList{"确定", "取消"}
                                       << "确定" << MessageAnswer::Ok;
        QTest::newRow("yes no, no")
            << MessageButtons::YesNo << QStringList{"是", "否"} << "否" << MessageAnswer::No;
        QTest::newRow("yes no cancel, yes")
            << MessageButtons::YesNoCancel << QStringList{"是", "否", "取消"} << "是"
            << MessageAnswer::Yes;
    }
    // ShowMessage blocks in the box's modal loop, so everything about the open box is read and
    // done from a zero-delay timer. That timer fires inside that loop, when the box is the active
    // modal widget.
    void qtMessageBox()
    {
        QFETCH(MessageButtons, buttons);
        QFETCH(QStringList, labels);
        QFETCH(QString, press);
        QFETCH(MessageAnswer, answer);
        ScopedUi scoped(std::make_shared<QtShellUi>());
        QString title, text;
        QStringList shown;
        // The timer is armed before ShowMessage is called because the call does not return until a
        // button closes the box.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            QAbstractButton* target = nullptr;
            // Every button's text is collected, so the label check also catches extra buttons, not
            // only the one to press.
            for (QAbstractButton* b : box->buttons()) {
                shown << b->text();
                if (b->text() == press)
                    target = b;
            }
            QVERIFY(target);
            target->click();
        });
        const MessageAnswer got = ShowMessage("是否确认退出Marlox会议签到管理软件？", "退出确认",
                                              MessageIcon::Question, buttons);
        QCOMPARE(got, answer);
        QCOMPARE(title, QString("退出确认"));
        QCOMPARE(text, QString("是否确认退出Marlox会议签到管理软件？"));
        // Sorting both lists makes the comparison ignore the order in which the box lays out its
        // buttons.
        shown.sort();
        labels.sort();
        QCOMPARE(shown, labels);
    }

    // A question whose Enter refuses: typed digits and Enter (a scanner's code) or Escape answer
    // no; only a click confirms. A plain box keeps Qt's default, the confirming button.
    void enterRefusesTheQuestion_data()
    {
        // refusing chooses ShowRefusingByDefault over ShowMessage, and press is either a key name
        // or the label of a button to click.
        QTest::addColumn<bool>("refusing");
        QTest::addColumn<MessageButtons>("buttons");
        QTest::addColumn<QString>("press");  // "Return", "Escape" or the button to click
        QTest::addColumn<MessageAnswer>("answer");
        // The control row: a plain question answers Enter with its confirming button, Ok.
        QTest::newRow("plain ok cancel, enter")
            << false << MessageButtons::OkCancel << "Return" << MessageAnswer::Ok;
        QTest::newRow("ok cancel, enter")
            << true << MessageButtons::OkCancel << "Return" << MessageAnswer::Cancel;
        QTest::newRow("ok cancel, escape")
            << true << MessageButtons::OkCancel << "Escape" << MessageAnswer::Cancel;
        QTest::newRow("ok cancel, click")
            << true << MessageButtons::OkCancel << "确定" << MessageAnswer::Ok;
        QTest::newRow("yes no, enter")
            << true << MessageButtons::YesNo << "Return" << MessageAnswer::No;
        QTest::newRow("yes no cancel, enter")
            << true << MessageButtons::YesNoCancel << "Return" << MessageAnswer::Cancel;
        // With only Ok there is nothing to refuse, so Enter still gives Ok.
        QTest::newRow("ok, enter") << true << MessageButtons::Ok << "Return" << MessageAnswer::Ok;
    }
    // The timer types into the open box as a scanner would, then checks whether the box closed. A
    // box left open is noted and closed with Cancel so that the call returns and the test fails on
    // leftOpen instead of hanging.
    void enterRefusesTheQuestion()
    {
        QFETCH(bool, refusing);
        QFETCH(MessageButtons, buttons);
        QFETCH(QString, press);
        QFETCH(MessageAnswer, answer);
        ScopedUi scoped(std::make_shared<QtShellUi>());
        bool leftOpen = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The keys go where a scanner's would: the focused button.
            QWidget* target = QApplication::focusWidget();
            // With no focus widget, or focus outside the box, the keys go to the box itself.
            if (!target || target->window() != box)
                target = box;
            if (press == "Return" || press == "Escape") {
                // The digits come before the key so that Enter arrives as the end of scanned
                // input, not as a lone keystroke.
                QTest::keyClicks(target, "3700201301");
                QTest::keyClick(target, press == "Return" ? Qt::Key_Return : Qt::Key_Escape);
            } else {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == press)
                        b->click();
            }
            if (box->isVisible()) {
                leftOpen = true;
                // done() ends the modal loop; without it ShowRefusingByDefault or ShowMessage
                // would never return.
                box->done(QMessageBox::Cancel);
            }
        });
        const QString text = QStringLiteral("您确定要撤销该人员的签到吗？");
        const MessageAnswer got =
            refusing ? ShowRefusingByDefault(text, "提示", MessageIcon::Question, buttons)
                     : ShowMessage(text, "提示", MessageIcon::Question, buttons);
        QVERIFY(!leftOpen);
        QCOMPARE(got, answer);
    }

    // Scripted answers are used one per call in order. After the script runs out, OkCancel gives
    // Cancel, YesNo gives No, and the short form of ShowMessage gives Ok.
    void scriptedAnswersInOrderThenDefaults()
    {
        auto ui = std::make_shared<test::ScriptedShellUi>();
        ScopedUi scoped(ui);
        ui->AnswerMessages({MessageAnswer::Ok, MessageAnswer::Yes});
        QCOMPARE(
            ShowMessage("删除吗？", "删除确认", MessageIcon::Question, MessageButtons::OkCancel),
            MessageAnswer::Ok);
        QCOMPARE(ShowMessage("a", "", MessageIcon::Question, MessageButtons::YesNo),
                 MessageAnswer::Yes);
        // Script used up: the non-destructive answer.
        QCOMPARE(ShowMessage("b", "", MessageIcon::Question, MessageButtons::OkCancel),
                 MessageAnswer::Cancel);
        QCOMPARE(ShowMessage("c", "", MessageIcon::Question, MessageButtons::YesNo),
                 MessageAnswer::No);
        // The two-argument form is recorded with the Information icon, as the check on the fifth
        // message shows.
        QCOMPARE(ShowMessage("d", "提示"), MessageAnswer::Ok);
        const auto messages = ui->Messages();
        // Defaulted answers are recorded too, so all five calls appear and not only the two
        // scripted ones.
        QCOMPARE(messages.size(), std::size_t(5));
        QCOMPARE(messages[0].text, QString("删除吗？"));
        QCOMPARE(messages[0].caption, QString("删除确认"));
        QCOMPARE(messages[0].buttons, MessageButtons::OkCancel);
        QCOMPARE(messages[4].icon, MessageIcon::Information);
    }

    void scriptedPickersAndBusy()
    {
        auto ui = std::make_shared<test::ScriptedShellUi>();
        ScopedUi scoped(ui);
        // Two answers for three pickers. The second answer is the empty string, and the third
        // picker gets an empty result because the script is used up.
        ui->AnswerPickers({"/tmp/persons.xls", ""});
        QCOMPARE(CurrentShellUi()->OpenFileName(nullptr, "导入", "/tmp", "Excel (*.xls)"),
                 QString("/tmp/persons.xls"));
        QCOMPARE(CurrentShellUi()->SaveFileName(nullptr, "导出", "", ""), QString());
        QCOMPARE(CurrentShellUi()->ExistingFolder(nullptr, "照片", ""), QString());
        const auto pickers = ui->Pickers();
        QCOMPARE(pickers.size(), std::size_t(3));
        QCOMPARE(pickers[0].kind, test::ScriptedShellUi::Picker::Open);
        QCOMPARE(pickers[0].filter, QString("Excel (*.xls)"));
        QCOMPARE(pickers[2].kind, test::ScriptedShellUi::Picker::Folder);
        {
            // Nested scopes stack: the depth is 2 inside both and 0 after both close, while
            // BusyCount keeps the 2 entries made.
            BusyScope outer;
            BusyScope inner;
            QCOMPARE(ui->BusyDepth(), 2);
        }
        QCOMPARE(ui->BusyDepth(), 0);
        QCOMPARE(ui->BusyCount(), 2);
    }

    // The task is posted from a plain std::thread, and ran becomes true only if the task runs on
    // the application's thread.
    void postedTasksRunOnTheUiThread()
    {
        auto ui = std::make_shared<QtShellUi>();
        ScopedUi scoped(ui);
        bool ran = false;
        std::thread worker([&] {
            CurrentUi()->PostToUiThread([&] { ran = QThread::currentThread() == qApp->thread(); });
        });
        // Joining first makes sure the post has happened before the wait starts.
        worker.join();
        // The timed wait spins the event loop, which is where a posted task can run.
        QTRY_VERIFY_WITH_TIMEOUT(ran, test::kPatienceMs);
    }

    // Qt's own dialogs and menus speak Chinese once the program has installed Qt's catalogue.
    void qtsOwnTextsAreChinese()
    {
        // The failure text names the package that supplies the catalogue, so a missing install is
        // told apart from an untranslated dialog.
        const auto translator = InstallQtChineseTexts();
        QVERIFY2(translator, "Qt's Chinese catalogue (package qt6-translations-l10n) is missing");
        QFileDialog picker;
        // Qt's own widget dialog is forced so that its children can be found by object name.
        picker.setOption(QFileDialog::DontUseNativeDialog);
        picker.setAcceptMode(QFileDialog::AcceptSave);
        const auto* lookIn = picker.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        QVERIFY(lookIn);
        // Only the absence of the English text is checked here, not a particular translation.
        QVERIFY2(lookIn->text() != QStringLiteral("Look in:"), qPrintable(lookIn->text()));
        const auto* buttons = picker.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(buttons);
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        QLineEdit field;
        // Qt hands ownership of the new context menu to the caller, so the unique_ptr deletes it.
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        for (const QAction* action : menu->actions())
            texts << action->text();
        // Joining the action texts searches all of them at once and prints them all on failure.
        QVERIFY2(texts.join('|').contains(QStringLiteral("粘贴")), qPrintable(texts.join('|')));
    }

    // The file picker's list names types and dates in Chinese whatever the process locale.
    void filePickerListsTypesAndDatesInChinese()
    {
        // The folder holds exactly one subfolder and one empty file, which is why the list must
        // reach two rows.
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("子目录")));
        QFile file(folder.filePath(QStringLiteral("名单.xlsx")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const auto picker = MakeFileDialog(nullptr, QStringLiteral("打开"), folder.path(),
                                           QStringLiteral("所有文件 (*)"));
        picker->setOption(QFileDialog::DontUseNativeDialog);
        picker->show();
        auto* list = picker->findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(list);
        const QAbstractItemModel& rows = *list->model();
        // The dialog's list fills after it is shown, so the rows are waited for instead of read at
        // once.
        QTRY_COMPARE_WITH_TIMEOUT(rows.rowCount(list->rootIndex()), 2, test::kPatienceMs);
        QMap<QString, QString> types;
        for (int row = 0; row < 2; ++row) {
            const QString name = rows.index(row, 0, list->rootIndex()).data().toString();
            // Column 2 holds the type and column 3 the date. Types are keyed by name because the
            // row order is not checked.
            types[name] = rows.index(row, 2, list->rootIndex()).data().toString();
            const QString date = rows.index(row, 3, list->rootIndex()).data().toString();
            // The date must read year-month-day hours:minutes, for example 2024-01-31 09:05,
            // whatever the process locale.
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$"))
                         .match(date)
                         .hasMatch(),
                     qPrintable(date));
        }
        // The subfolder's type reads "文件夹", and the file's type is its suffix followed by "文件".
        QCOMPARE(types.value(QStringLiteral("子目录")), QStringLiteral("文件夹"));
        QCOMPARE(types.value(QStringLiteral("名单.xlsx")), QStringLiteral("xlsx 文件"));
    }

    // The test writes a minimal PCM WAV file, plays it, asks for a missing file and replays the
    // first, and speaks when an engine exists. It only checks that the calls return promptly.
    void promptsFailQuietlyWithoutAudio()
    {
        // A real 8 kHz mono sound beside a fake program folder; there is no audio device here.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile wav(folder.filePath("qdcg.wav"));
        QVERIFY(wav.open(QIODevice::WriteOnly));
        // 0x80 is the midpoint of unsigned 8-bit samples, so the 800 samples are 0.1 s of silence
        // at 8000 Hz.
        const QByteArray samples(800, '\x80');
        QDataStream out(&wav);
        out.setByteOrder(QDataStream::LittleEndian);
        out.writeRawData("RIFF", 4);
        // The RIFF size counts everything after this field: 4 bytes of "WAVE", 8 of the fmt
        // header, 16 of fmt data and 8 of the data header make 36, plus the 800 sample bytes.
        out << quint32(36 + samples.size());
        out.writeRawData("WAVEfmt ", 8);
        // The fmt fields are chunk size 16, format 1 (PCM), 1 channel, 8000 Hz, byte rate 8000
        // (8000 × 1 channel × 1 byte), block align 1 and 8 bits per sample.
        out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(8000)
            << quint16(1) << quint16(8);
        out.writeRawData("data", 4);
        out << quint32(samples.size());
        out.writeRawData(samples.constData(), samples.size());
        wav.close();

        // The prompter is given the temporary folder, where the sound names passed to PlaySound
        // are looked up.
        QtPrompter prompter(folder.path());
        QElapsedTimer clock;
        clock.start();
        prompter.PlaySound("qdcg.wav");
        prompter.PlaySound("yjqd.wav");  // missing: nothing happens
        prompter.PlaySound("qdcg.wav");  // replaces the first
        // Speech is tried only when the flite engine is installed, so the test also runs without a
        // speech engine.
        if (QTextToSpeech::availableEngines().contains("flite")) {
            prompter.Speak("尊敬的张三您好，活动签到成功");
            prompter.Speak("尊敬的李四您好，活动签到成功");
        }
        // The short wait lets queued playback and speech events run before the elapsed time is
        // checked.
        QTest::qWait(100);
        QVERIFY(clock.elapsed() < test::kPatienceMs);  // a limit for a hung call, not a speed check
    }
};

// QTEST_MAIN builds the QApplication that the message boxes, dialogs and menus need, then runs
// each private slot.
QTEST_MAIN(ShellUiTest)
#include "ShellUiTest.moc"
