#include "workbench/identification/totalizers.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/idcommands.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "link/terminalframe.h"
#include "link/totalsreply.h"
#include "link/textprotocol.h"
#include "link/volumeformat.h"
#include "platform/safeapplication.h"
#include "workbench/lineworker.h"
#include "workbench/longrun.h"
#include "workbench/passwordquery.h"

#include "ui_totalizers.h"

namespace {

constexpr int kParamLitres = 323;
constexpr int kParamMoney = 26;
constexpr int kParamKilograms = 27;
constexpr int kParamEmergency = 66;
constexpr int kParamAdditional = 392;
constexpr uint8_t kClassicKilograms = 0x46;
constexpr uint8_t kClassicEmergency = 0x42;
constexpr uint8_t kClassicAdditional = 0x5C;

constexpr int kMsgTotalsRead = 45;

const QString kFailed = QStringLiteral("-");
const QString kBadDigits = QStringLiteral("???");
const QString kReadHeading = QStringLiteral("---- Команда <<Запрос состояний суммарников>> ----");
const QString kPresetHeading = QStringLiteral("---- Команда <<Предустановка суммарника>> ----");

// One classic fall-back read: the value's text, "???" (after message 44) or "-".
QString ClassicRoad(int addr, uint8_t code, std::initializer_list<int> accepted, int decimals, bool& got)
{
    uint64_t value = 0;
    uint8_t digits = 0;
    if (ReadParamBin(addr, code, value, digits, true) != kResultRead)
        return kFailed;
    const std::optional<QString> text = ClassicTotalText(value, digits, accepted, decimals);
    if (!text) {
        ShowStatusMessage(44);
        return kBadDigits;
    }
    got = true;
    return *text;
}

// The extended read of `param`; true with its text.
bool ExtendedRoad(int addr, int param, QString& text)
{
    QString t;
    if (ReadParamValue(addr, param, t) != kResultOk)
        return false;
    text = t;
    return true;
}

// A pencil, 16 x 16, for the preset buttons.
QIcon PencilIcon()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x20, 0x3A, 0x70), 1.0));
    QPainterPath body;
    body.moveTo(3, 11);
    body.lineTo(11, 3);
    body.lineTo(13, 5);
    body.lineTo(5, 13);
    body.closeSubpath();
    p.setBrush(QColor(0xE8, 0xB8, 0x30));
    p.drawPath(body);
    QPainterPath tip;
    tip.moveTo(3, 11);
    tip.lineTo(5, 13);
    tip.lineTo(2, 14);
    tip.closeSubpath();
    p.setBrush(QColor(0x40, 0x40, 0x40));
    p.drawPath(tip);
    return QIcon(pm);
}

}  // namespace

std::optional<QString> ClassicTotalText(uint64_t value, uint8_t digits, std::initializer_list<int> accepted,
                                        int decimals)
{
    for (int n : accepted)
        if (digits == n)
            return FormatDigitsToText(QString::number(value), decimals);
    return std::nullopt;
}

bool ReadTotalizers(int addr, int decimals, const std::function<void(int field, const QString& text)>& put,
                    const std::function<bool(const std::function<void()>&)>& run, bool* completed)
{
    if (completed)
        *completed = false;
    auto set = [&put](int field, const QString& text) {
        if (put)
            put(field, text);
    };
    // Each field's exchanges are one exchange, which notes whether the line went meanwhile (the
    // watch counts the transfers of the thread that makes them); the window's events come
    // between the fields, with the line let go.
    bool lost = false;
    auto exchange = [&run, &lost](const std::function<void(const LineLossWatch&)>& fields) {
        const auto watched = [&] {
            const LineLossWatch watch;
            fields(watch);
            lost = watch.lost();
        };
        if (run)
            return run(watched);
        CommandLineHold line;
        if (!line)
            return false;
        watched();
        return true;
    };
    auto breathe = [] { LinkUiSide().ProcessEvents(); };
    // A lost line ends the reading: every later field would fail alike and show "-". What was
    // read stays shown; a field the loss met is left empty, for nothing is known of it.
    auto endOnLoss = [&](std::initializer_list<std::pair<int, const QString*>> texts) {
        for (const auto& [field, text] : texts)
            if (*text != kFailed)
                set(field, *text);
        ShowStatusMessage(kResultWriteError);
        return false;
    };

    for (int f = 0; f < kTotalizerFieldCount; ++f)
        set(f, QString());
    bool got = false;

    // Litres and money, under the reading's heading.
    QString litres = kFailed;
    QString money = kFailed;
    if (!exchange([&](const LineLossWatch& watch) {
            AddTerminalLine(kReadHeading);
            QString text;
            if (ExtendedRoad(addr, kParamLitres, text)) {
                got = true;
                litres = text;
                if (ExtendedRoad(addr, kParamMoney, text))
                    money = text;
            } else if (!watch.lost() && SendQueryCmd(addr, '6', kTotalsReplyLength)) {
                const std::optional<uint64_t> value = TotalsReplyLitres(RxBuffer, kPortBufferSize);
                if (value) {
                    got = true;
                    litres = FormatDigitsToText(QString::number(*value), decimals);
                } else {
                    ShowStatusMessage(kResultBadData);
                }
            }
        }))
        return false;
    if (lost)
        return endOnLoss({{kTotalLitres, &litres}, {kTotalMoney, &money}});
    set(kTotalLitres, litres);
    set(kTotalMoney, money);
    breathe();

    // Kilograms.
    QString kilograms = kFailed;
    if (!exchange([&](const LineLossWatch& watch) {
            QString text;
            if (ExtendedRoad(addr, kParamKilograms, text)) {
                got = true;
                kilograms = text;
            } else if (!watch.lost()) {
                kilograms = ClassicRoad(addr, kClassicKilograms, {8, 10}, decimals, got);
            }
        }))
        return false;
    if (lost)
        return endOnLoss({{kTotalKilograms, &kilograms}});
    set(kTotalKilograms, kilograms);
    breathe();

    // Emergency: 66 lies among the classic codes, so the extended read is asked for by name.
    QString emergency = kFailed;
    if (!exchange([&](const LineLossWatch& watch) {
            PurgePort();
            QString text;
            int err = 0;
            if (ReadParamText(addr, kParamEmergency, text, err) && err == kResultOk) {
                got = true;
                emergency = text;
            } else if (!watch.lost()) {
                emergency = ClassicRoad(addr, kClassicEmergency, {5, 7}, decimals, got);
            }
        }))
        return false;
    if (lost)
        return endOnLoss({{kTotalEmergency, &emergency}});
    set(kTotalEmergency, emergency);
    breathe();

    // Additional.
    QString additional = kFailed;
    if (!exchange([&](const LineLossWatch& watch) {
            QString text;
            if (ExtendedRoad(addr, kParamAdditional, text)) {
                got = true;
                additional = text;
            } else if (!watch.lost()) {
                additional = ClassicRoad(addr, kClassicAdditional, {8, 10}, decimals, got);
            }
        }))
        return false;
    if (lost)
        return endOnLoss({{kTotalAdditional, &additional}});
    set(kTotalAdditional, additional);

    if (completed)
        *completed = true;
    if (got)
        ShowStatusMessage(kMsgTotalsRead);
    return got;
}

int SelectedPostAddress(const std::optional<QString>& addressText)
{
    if (!addressText) {
        ShowMessageBox(39, QString());
        return -1;
    }
    return ParseNetAddress(*addressText);
}

bool IsPresetNumberText(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^-?(\\d+([.,]\\d*)?|[.,]\\d+)$"));
    return number.match(text.trimmed()).hasMatch();
}

TotalWrite WriteTotalizerValue(int addr, int param, const QString& text)
{
    if (!IsPresetNumberText(text)) {
        ShowStatusMessage(223);
        return TotalWrite::Refused;
    }
    if (!SendAdminPassword(addr, 0))
        return TotalWrite::NotWritten;
    int err = 0;
    int deviceCode = 0;
    WriteParamText(addr, param, text.trimmed(), err, 0, &deviceCode);
    if (err == kResultOk || err == kResultAccepted)
        return TotalWrite::Written;
    ShowTextResult(err, deviceCode);
    return TotalWrite::NotWritten;
}

// ---- The group ----------------------------------------------------------------------------

TotalizersGroup::TotalizersGroup(QWidget* parent) : QWidget(parent), ui(new Ui::TotalizersGroup)
{
    ui->setupUi(this);
    longRunArea = this;
    const QIcon pencil = PencilIcon();
    ui->sbSetTotalL->setIcon(pencil);
    ui->sbSetTotalM->setIcon(pencil);
    connect(ui->Button1, &QPushButton::clicked, this, GuardedSlot([this](bool) { Button1Click(); }));
    connect(ui->sbSetTotalL, &QToolButton::clicked, this, GuardedSlot([this](bool) { sbSetTotalLClick(ui->sbSetTotalL); }));
    connect(ui->sbSetTotalM, &QToolButton::clicked, this, GuardedSlot([this](bool) { sbSetTotalLClick(ui->sbSetTotalM); }));
}

TotalizersGroup::~TotalizersGroup() { delete ui; }

int TotalizersGroup::decimals() const
{
    return hooks.displayDecimals ? hooks.displayDecimals() : CurrentFormatDecimals();
}

QString TotalizersGroup::fieldText(int field) const
{
    const QLineEdit* edits[] = {ui->Edit1, ui->Edit2, ui->Edit3, ui->Edit4, ui->Edit5};
    return field >= 0 && field < kTotalizerFieldCount ? edits[field]->text() : QString();
}

void TotalizersGroup::ClearTotals()
{
    for (QLineEdit* e : {ui->Edit1, ui->Edit2, ui->Edit3, ui->Edit4, ui->Edit5})
        e->clear();
}

bool TotalizersGroup::ReadAll(int addr)
{
    QLineEdit* edits[] = {ui->Edit1, ui->Edit2, ui->Edit3, ui->Edit4, ui->Edit5};
    // The exchanges on the line worker: a text read ends only by the line's interval time-out,
    // and the window keeps serving its events meanwhile.
    bool completed = false;
    ReadTotalizers(
        addr, decimals(), [&edits](int field, const QString& text) { edits[field]->setText(text); },
        [](const std::function<void()>& exchange) {
            if (RunLineExchange(exchange))
                return true;
            // A program that closes stops the reading here, without a word.
            if (!StopForCloseRequested())
                ShowStatusText(LineRefusedText());
            return false;
        },
        &completed);
    return completed;
}

void TotalizersGroup::Button1Click()
{
    const int addr = SelectedPostAddress(hooks.selectedPostAddress ? hooks.selectedPostAddress()
                                                                   : std::optional<QString>());
    if (addr < 0)
        return;
    LongRunScope run(longRunArea);
    if (!run.started())
        return;
    ReadAll(addr);
}

void TotalizersGroup::sbSetTotalLClick(QAbstractButton* sender)
{
    const bool litres = sender == ui->sbSetTotalL;
    QLineEdit* field = litres ? ui->Edit1 : ui->Edit3;
    const QString name = litres ? QStringLiteral("ЛИТРОВОГО") : QStringLiteral("КИЛОГРАММОВОГО");
    const int param = litres ? kParamLitres : kParamKilograms;

    const int addr = SelectedPostAddress(hooks.selectedPostAddress ? hooks.selectedPostAddress()
                                                                   : std::optional<QString>());
    if (addr < 0)
        return;
    QString value = field->text() == kFailed ? QString() : field->text();
    QString prompt = GetMessageText(214);
    prompt.replace(QStringLiteral("%s"), name);
    if (!PasswordQuery(GetMessageText(213), prompt, value, false))
        return;
    TotalWrite written = TotalWrite::NotWritten;
    {
        // The typed value waits for the line; the heading once the line is ours, so that it
        // stands with the write's own lines.
        CommandLineHold line;
        if (!line)
            return;
        AddTerminalLine(kPresetHeading);
        written = WriteTotalizerValue(addr, param, value);
    }
    if (written != TotalWrite::Written)
        return;
    // The totals read again; inside another run (whose controls are off) it reads as part of it.
    // A reading that the line's loss (or a busy line) cut short leaves its failure standing: the
    // device took the value, but nothing after it is known.
    LongRunScope run(longRunArea);
    if (ReadAll(addr))
        ShowStatusMessage(kResultAccepted);
}
