#pragma once
// The command editors: one small dialog class per kind of script line, laid
// out for the side panel, the edit dialog or a command-table cell, with the
// line format in which the editor reads and writes a script.

#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QKeySequenceEditEx;

// Command names of key and mouse lines, indexed by the editor's action.
extern const char* const CMD_KEYBOARD[3];
extern const char* const CMD_MOUSE[8];

class CCmdWidget : public QDialog {
    Q_OBJECT
public:
    enum VIEW_TYPE {
        VIEW_PANE = 0,
        VIEW_DIALOG = 1,
        VIEW_CELL = 2
    };

    CCmdWidget(QWidget* parent, VIEW_TYPE view);

    // One laid-out cell editor per recognised line ending in "\n".
    static std::vector<CCmdWidget*> ParserScript(std::string strText);
    // A cell editor with the line's fields, not laid out; null when unknown.
    // A line whose backslashes a run reads otherwise than the row shows them
    // is marked (LineFormat::HasLoneBackslash).
    static CCmdWidget* ParserCmd(std::string strLine);
    static std::string GenerateScript(std::vector<CCmdWidget*> vecCmd);

    int exec() override;

    VIEW_TYPE GetView() const { return m_eView; }

    virtual void InitWidgets() = 0;
    virtual QString GenerateCmd() const = 0;
    virtual CCmdWidget* Clone(VIEW_TYPE view) const = 0;
    virtual QPushButton* GetInsertButton() const { return m_pBtnInsert; }

    // The mark of a row read from a line with backslashes the run reads as
    // escapes, with that line: while the row's text is as it was read, a
    // save writes the line as it stands (SavedLine). Clones keep both; a
    // save of the edited row, or the lines doubled, drops them.
    void KeepReadLine(const std::string& strLine);
    void KeepReadLineOf(const CCmdWidget& other);
    void DropReadLine();
    bool IsMarkedLoneBackslash() const { return !m_strReadLine.empty(); }
    // A marked row whose text is still as it was read.
    bool IsAsRead() const { return IsMarkedLoneBackslash() && GenerateCmd() == m_strReadShown; }
    const std::string& KeptLine() const { return m_strReadLine; }
    std::string KeptShown() const { return m_strReadShown.toUtf8().toStdString(); }
    // What a save writes for the row: the line as read while the row is as
    // read, else GenerateCmd.
    std::string SavedLine() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // After a dialog layout: focus on the input, its content selected.
    static void FocusInput(QWidget* input);

    VIEW_TYPE m_eView;
    QPushButton* m_pBtnOk = nullptr;
    QPushButton* m_pBtnCancel = nullptr;
    QPushButton* m_pBtnInsert = nullptr;

private:
    void Keep(const std::string& strLine, const QString& strShown);
    // A cell's look and tip for the mark.
    void ShowMark(bool bMark);

    std::string m_strReadLine;  // empty: not marked
    QString m_strReadShown;     // GenerateCmd when it was read
};

class CCmdKeyPressWidget : public CCmdWidget {
    Q_OBJECT
public:
    CCmdKeyPressWidget(QWidget* parent, VIEW_TYPE view);
    void InitWidgets() override;
    QString GenerateCmd() const override;
    CCmdWidget* Clone(VIEW_TYPE view) const override;

    QSpinBox* m_pCount;
    QComboBox* m_pAction;
    QKeySequenceEditEx* m_pKey;
};

class CCmdKeyGroupWidget : public CCmdWidget {
    Q_OBJECT
public:
    CCmdKeyGroupWidget(QWidget* parent, VIEW_TYPE view);
    void InitWidgets() override;
    QString GenerateCmd() const override;
    CCmdWidget* Clone(VIEW_TYPE view) const override;

    QKeySequenceEditEx* m_pKey;
};

class CCmdMouseClickWidget : public CCmdWidget {
    Q_OBJECT
public:
    CCmdMouseClickWidget(QWidget* parent, VIEW_TYPE view);
    void InitWidgets() override;
    QString GenerateCmd() const override;
    CCmdWidget* Clone(VIEW_TYPE view) const override;

    QSpinBox* m_pCount;
    QComboBox* m_pAction;
};

class CCmdMouseMoveWidget : public CCmdWidget {
    Q_OBJECT
public:
    CCmdMouseMoveWidget(QWidget* parent, VIEW_TYPE view);
    void InitWidgets() override;
    QString GenerateCmd() const override;
    CCmdWidget* Clone(VIEW_TYPE view) const override;

    QSpinBox* m_pX;
    QSpinBox* m_pY;

public slots:
    void OnGetLocation();
};

class CCmdDelayWidget : public CCmdWidget {
    Q_OBJECT
public:
    CCmdDelayWidget(QWidget* parent, VIEW_TYPE view);
    void InitWidgets() override;
    QString GenerateCmd() const override;
    CCmdWidget* Clone(VIEW_TYPE view) const override;

    QSpinBox* m_pMilliseconds;
};

class CCmdSayStringWidget : public CCmdWidget {
    Q_OBJECT
public:
    CCmdSayStringWidget(QWidget* parent, VIEW_TYPE view);
    void InitWidgets() override;
    QString GenerateCmd() const override;
    CCmdWidget* Clone(VIEW_TYPE view) const override;

    QLineEdit* m_pText;
};

class CCmdMessageBoxWidget : public CCmdWidget {
    Q_OBJECT
public:
    CCmdMessageBoxWidget(QWidget* parent, VIEW_TYPE view);
    void InitWidgets() override;
    QString GenerateCmd() const override;
    CCmdWidget* Clone(VIEW_TYPE view) const override;

    QLineEdit* m_pText;
};

class CCmdLoopWidget : public CCmdWidget {
    Q_OBJECT
public:
    CCmdLoopWidget(QWidget* parent, VIEW_TYPE view);
    void InitWidgets() override;
    QString GenerateCmd() const override;
    CCmdWidget* Clone(VIEW_TYPE view) const override;
    // A laid-out "Next" cell editor with this loop's count.
    CCmdLoopWidget* GetCmdLoopWidgetEnd() const;

    bool m_bLoopEnd = false;
    QSpinBox* m_pCount;
};

// Reads script lines into the text their cell editors write, as ParserCmd
// and GenerateCmd would, with one reused editor per kind of line instead of
// a new one per line.
class CCmdLineReader {
public:
    CCmdLineReader();
    ~CCmdLineReader();
    CCmdLineReader(const CCmdLineReader&) = delete;
    CCmdLineReader& operator=(const CCmdLineReader&) = delete;

    // False when no cell editor reads the line. *pMarked: ParserCmd would
    // mark the line's editor.
    bool Read(const std::string& strLine, std::string& strShown, bool* pMarked = nullptr);

private:
    std::vector<std::unique_ptr<CCmdWidget>> m_editors;  // by kind of line
};

// The side panel's frame of one editor: its title, a fold button, the editor.
class CCmdPane : public QWidget {
    Q_OBJECT
public:
    CCmdPane(QWidget* parent, QWidget* content);

    QPushButton* m_pBtnFold;

public slots:
    void OnHide(bool bHidden);

protected:
    void paintEvent(QPaintEvent* event) override;
};
