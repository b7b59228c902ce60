#pragma once
// The group " Конфигурация устройства " of the first page: the ID number of the device on
// the line, the configuration of its posts (network address and working mode of each) and
// the change of a post through the post dialog. The exchanges are the free functions below;
// the widget wires them to its controls. The post selected in the list is the target of the
// page's other commands (totalizers, protocol change, parameter by code).

#include <optional>
#include <cstdint>
#include <functional>
#include <memory>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class TForm5;
class QLineEdit;
class QTableWidget;
class Ui_Identification;

// One post as the device reports it.
struct PostRow {
    uint32_t id = 0;
    uint32_t address = 0;
    uint32_t mode = 0;
};

// The working mode as the list shows it: its name, or the number itself for a mode the
// program has no name for.
QString PostModeText(uint32_t mode);

// Asks the device on the line for its ID number (the service request 'W' 1, 15) and reads
// the reply, holding the line for it (waiting for it with the window's events served). True
// with `id` after message 21; false after showing why (16, 17, 18, 19, 20, or 22 for a number
// above 4294967295, or that the line could not be had).
bool ReadDeviceIdNumber(uint32_t& id);

// Reads the posts from ID number `firstId` on, one per answering ID number, until the first
// that does not answer or the last ID number. Each ID number's read is one exchange run
// through `run` (empty: in place, holding the line for it); `row` receives each post,
// `between` runs after each (the window's events) with the line let go. When none answered,
// message 16 stands after the failure. A lost line (LineLossWatch) ends the read at once with
// message 23 instead, the posts read before given to `row` all the same.
struct PostConfigurationRead {
    int posts = 0;          // how many posts answered
    bool lineLost = false;  // the read ended on a lost line
};
PostConfigurationRead ReadPostConfiguration(uint32_t firstId, const std::function<void(const PostRow&)>& row,
                                            const std::function<void()>& between,
                                            const std::function<bool(const std::function<void()>&)>& run = {});

// True when a row other than `exceptIndex` shows the address `addr`; `addresses` holds each
// row's address text in list order.
bool IsNetAddressUsed(const QStringList& addresses, int addr, int exceptIndex);

// Gives post `id` the address `addr` and mode `mode` and reads it back into `shown`, holding
// the line from the administrator password to the read-back; when the read-back fails,
// `shown` holds what was set (the failure stays in the status bar). False when the change
// itself failed or the line could not be had (its message shown): the post's row stays as it
// was.
bool ChangePost(uint32_t id, uint32_t addr, uint32_t mode, PostRow& shown);

class Identification : public QWidget {
    Q_OBJECT
public:
    explicit Identification(QWidget* parent = nullptr);
    ~Identification() override;

    // The post dialog that edits a row (made by the main window in its order of windows).
    void setPostDialog(TForm5* dialog);
    // What goes off while the configuration is read (the page; this group when unset).
    void setLongRunArea(QWidget* area) { longRunArea_ = area; }

    // The ID number field.
    QString idText() const;
    void setIdText(const QString& text);

    // The post selected in the list: whether there is one, its network-address text (null
    // when none is selected) and its ID number (0 when none).
    bool hasSelectedPost() const;
    QString selectedPostAddressText() const;
    // The same, nullopt while no post is selected.
    std::optional<QString> selectedPostAddress() const;
    uint32_t selectedPostId() const;

    // The list's rows, in order.
    int postCount() const;
    PostRow post(int row) const;
    bool IsNetAddressUsed(int addr, int exceptIndex) const;

    QTableWidget* postList() const;
    QLineEdit* idField() const;

signals:
    // The selection of the post list changed (a row gained or lost it, the list was
    // cleared): what belonged to the previous post no longer applies.
    void postSelectionChanged();

public slots:
    void BitBtn1Click();  // "Считать ID-номер"
    void BitBtn2Click();  // "Считать конфигурацию"
    void BitBtn3Click();  // "Очистить поля"
    void ListView1DblClick();
    void ListView1SelectItem();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addRow(const PostRow& row);
    void showRow(int row, const PostRow& post);
    int selectedRow() const;

    std::unique_ptr<Ui_Identification> ui;
    QPointer<TForm5> postDialog_;
    QPointer<QWidget> longRunArea_;
};
