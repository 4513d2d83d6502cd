#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>

#include "ui/CaptionPanel.h"
#include "ui/ClickLabel.h"
#include "ui/ColorBox.h"
#include "ui/Fonts.h"
#include "ui/HelpLabel.h"
#include "ui/HelpTexts.h"
#include "ui/Icon.h"
#include "ui/IconicHint.h"
#include "ui/Layout.h"
#include "ui/NotificationArea.h"
#include "ui/PopupWindow.h"

namespace scale {
namespace {

const QColor clBlue(0, 0, 255);
const QColor clYellow(255, 255, 0);
const QColor clNavy(0, 0, 128);
const QColor clAqua(0, 255, 255);
const QColor clWhite(255, 255, 255);
const QColor clBlack(0, 0, 0);
const QColor clRed(255, 0, 0);
const QColor clGreen(0, 128, 0);

constexpr int PanelScaleTop = 39;
const char* const WindowTitle = "    Весы    << TORVEL >>";

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Colours of a widget's own text and background; the background is painted
// only where the design says the control is opaque.
void SetColors(QWidget* widget, const QColor& text, const QColor* background = nullptr) {
  QPalette colours = widget->palette();
  colours.setColor(QPalette::WindowText, text);
  colours.setColor(QPalette::ButtonText, text);
  colours.setColor(QPalette::Text, text);
  if (background) {
    colours.setColor(QPalette::Window, *background);
    colours.setColor(QPalette::Base, *background);
    widget->setAutoFillBackground(true);
  }
  widget->setPalette(colours);
}

// A button's own face: the style would paint it in the desktop's light grey
// when the pointer rests on it or it is pressed, where a white or yellow
// caption can hardly be read. The face keeps its colour, with a light edge
// (a flat button's only under the pointer) and a darker shade while pressed.
void PaintFace(QWidget* button, const QColor& face, const QColor& text, bool flat) {
  const QString edge = face.lighter(160).name();
  button->setStyleSheet(QString("* { color: %1; background-color: %2; border: 1px solid %3; }"
                                "*:hover { border-color: %4; }"
                                "*:pressed { background-color: %5; border-color: %4; }")
                            .arg(text.name(), face.name(), flat ? face.name() : edge, edge,
                                 face.darker(130).name()));
}

template <typename Widget>
Widget* Make(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* widget = new Widget(parent);
  widget->setObjectName(name);
  widget->setGeometry(left, top, width, height);
  return widget;
}

QToolButton* SpeedButton(QWidget* parent, const char* name, int left, int top, int width,
                         int height, bool flat) {
  auto* button = Make<QToolButton>(parent, name, left, top, width, height);
  button->setAutoRaise(flat);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

MainWindow::MainWindow(PopupWindow& popup)
    : QWidget(nullptr), popup_(popup), trayAvailable_(NotificationAreaPresent()) {
  setObjectName("SlaceDlg");
  setWindowTitle(QString::fromUtf8(WindowTitle));
  // Its icon is the program's (QApplication::setWindowIcon), painted once.
  setFont(DesignFont(14));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  resize(924, 603);

  BuildControls();
  ConnectHandlers();

  Timer_StartCom.setObjectName("Timer_StartCom");
  Timer_StartCom.setInterval(10000);
  connect(&Timer_StartCom, &QTimer::timeout, this, &MainWindow::Timer_StartComTimer);
  Timer_StartCom.start();

  // A panel may come up after the display (an autostart at a slow login).
  if (!trayAvailable_) {
    trayWatch_ = std::make_unique<NotificationAreaWatch>();
    // Queued: the watch is destroyed once a notification area is taken.
    connect(trayWatch_.get(), &NotificationAreaWatch::MayHaveComeUp, this,
            &MainWindow::LookForNotificationArea, Qt::QueuedConnection);
  }

  station_ = std::make_unique<Station>(*this);
  station_->SetPortEditCommit([this] { Edit_UDP_PortExit(); });
}

MainWindow::~MainWindow() {
  // The exchange ends before the controls it shows on.
  station_.reset();
}

// ---- Building the window ----

void MainWindow::BuildControls() {
  Button_Connect = SpeedButton(this, "Button_Connect", 31, 5, 113, 29, false);
  Button_Connect->setText("Подключить");

  Label_Ver = Make<QLabel>(this, "Label_Ver", 757, 9, 84, 17);
  Label_Ver->setText("Version   2.02");
  Label_Ver->setEnabled(false);

  SpeedButton_PRT = SpeedButton(this, "SpeedButton_PRT", 290, 5, 409, 29, true);
  SpeedButton_PRT->setFont(DesignFont(17, true));
  SpeedButton_PRT->hide();

  COMPortName = Make<QComboBox>(this, "COMPortName", 152, 7, 121, 26);
  COMPortName->setEnabled(false);
  COMPortName->hide();
  COMPortName->setMaxVisibleItems(300);
  COMPortName->setAttribute(Qt::WA_InputMethodEnabled, false);
  SetColors(COMPortName, clBlack, &clWhite);

  Panel_COM = Make<CaptionPanel>(this, "Panel_COM", 150, 4, 128, 30);
  Panel_COM->setFrameLook(true, CaptionPanel::Bevel::Raised, CaptionPanel::Bevel::None, 0);
  Panel_COM->setColors(palette().color(QPalette::Window), palette().color(QPalette::WindowText));
  QFont courier("Courier");
  courier.setStyleHint(QFont::TypeWriter);
  courier.setPixelSize(15);
  Panel_COM->setFont(courier);
  Panel_COM->setToolTip("Выберете COM порт");

  Panel_Scale = Make<CaptionPanel>(this, "Panel_Scale", 33, PanelScaleTop, 864, 346);
  Panel_Scale->setFrameLook(true, CaptionPanel::Bevel::None, CaptionPanel::Bevel::Lowered, 10);
  Panel_Scale->setCaption("0,000 kg");
  Panel_Scale->setColors(clBlue, clYellow);
  Panel_Scale->setFont(DesignFont(15, true));

  Label_Zero = Make<QLabel>(Panel_Scale, "Label_Zero", 52, 52, 34, 18);
  Label_Zero->setText(">0<");
  Label_Net = Make<QLabel>(Panel_Scale, "Label_Net", 52, 303, 30, 18);
  Label_Net->setText("NET");
  for (QLabel* indicator : {Label_Zero, Label_Net}) SetColors(indicator, clYellow);

  Label_StartHelp = Make<HelpLabel>(Panel_Scale, "Label_StartHelp", 72, 80, 734, 201);
  Label_StartHelp->setFont(DesignFont(15, true));
  Label_StartHelp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetColors(Label_StartHelp, clNavy, &clAqua);

  BuildSettingsPanel();

  Panel_Button_1 = Make<CaptionPanel>(this, "Panel_Button_1", 33, 422, 119, 119);
  Panel_Button_1->setColors(clRed, clBlack);
  SpeedButton1 = SpeedButton(Panel_Button_1, "SpeedButton1", 4, 4, 111, 111, true);
  SpeedButton1->setText(">0<");
  SpeedButton1->setToolTip("Коррекция нуля");
  Panel_Button_2 = Make<CaptionPanel>(this, "Panel_Button_2", 170, 422, 119, 119);
  Panel_Button_2->setColors(clGreen, clBlack);
  SpeedButton2 = SpeedButton(Panel_Button_2, "SpeedButton2", 4, 4, 111, 111, true);
  SpeedButton2->setText("T");
  SpeedButton2->setToolTip("Выборка тары");
  for (QToolButton* button : {SpeedButton1, SpeedButton2}) {
    button->setFont(DesignFont(43, true));
    button->setCursor(Qt::PointingHandCursor);
  }
  PaintFace(SpeedButton1, clRed, clWhite, true);
  PaintFace(SpeedButton2, clGreen, clWhite, true);

  BuildMakerBlock();

  ListBox_IP_Addr = Make<QListWidget>(this, "ListBox_IP_Addr", 33, 420, 256, 125);
  ListBox_IP_Addr->setCursor(Qt::PointingHandCursor);
  ListBox_IP_Addr->setUniformItemSizes(true);
  ListBox_IP_Addr->hide();

  SpeedButton_IP_Addr = SpeedButton(this, "SpeedButton_IP_Addr", 34, 393, 152, 22, true);
  SpeedButton_IP_Addr->setText("Список IP адресов");
  SpeedButton_IP_Addr->setFont(DesignFont(14, true));
  SpeedButton_IP_Addr->setCursor(Qt::PointingHandCursor);

  Label_UDP_Port = Make<ClickLabel>(this, "Label_UDP_Port", 197, 397, 38, 17);
  Label_UDP_Port->setText("Порт:");
  Label_UDP_Port->setCursor(Qt::PointingHandCursor);

  Edit_UDP_Port = Make<QLineEdit>(this, "Edit_UDP_Port", 236, 394, 53, 25);
  Edit_UDP_Port->setText("5001");
  Edit_UDP_Port->setAlignment(Qt::AlignCenter);
  Edit_UDP_Port->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[0-9]*"), Edit_UDP_Port));
  Edit_UDP_Port->setEnabled(false);

  Edit_FocusOut = Make<QLineEdit>(this, "Edit_FocusOut", 7, 8, 17, 25);
  Edit_FocusOut->setAlignment(Qt::AlignCenter);
  // It only holds the focus, out of sight: no text cursor blinking there.
  Edit_FocusOut->setReadOnly(true);
}

void MainWindow::BuildSettingsPanel() {
  struct LabelPlace {
    QLabel*& label;
    const char* name;
    int left, top, width, height;
    const char* text;
  };
  const LabelPlace labels[] = {
      {Label_Color_1, "Label_Color_1", 26, 19, 36, 18, "Фон:"},
      {Label_Color_2, "Label_Color_2", 26, 56, 60, 18, "Шрифт:"},
      {Label_FontSize, "Label_FontSize", 26, 91, 61, 18, "Размер:"},
      {Label_FullScreen, "Label_FullScreen", 26, 133, 51, 18, "Экран:"},
      {Label_EDisplay, "Label_EDisplay", 26, 175, 193, 18, "Всплывающее окно веса"},
      {Label_Emul_Keyboard, "Label_Emul_Keyboard", 26, 231, 181, 18, "Эмуляция клавиатуры:"},
  };
  for (const LabelPlace& place : labels) {
    place.label = Make<QLabel>(Panel_Scale, place.name, place.left, place.top, place.width,
                               place.height);
    place.label->setText(place.text);
  }
  Label_EDisplay->setToolTip("Только в свернутом виде главного окна");

  ColorBox_Label = Make<ColorBox>(Panel_Scale, "ColorBox_Label", 93, 16, 145, 22);
  ColorBox_Font = Make<ColorBox>(Panel_Scale, "ColorBox_Font", 93, 53, 145, 22);
  CBox_FontSize = Make<QComboBox>(Panel_Scale, "CBox_FontSize", 107, 88, 131, 26);
  CBox_FontSize->addItems({"Большой", "Нормальный", "Мелкий"});
  CBox_FontSize->setCurrentIndex(FontNormal);
  Button_FullScreen = Make<QPushButton>(Panel_Scale, "Button_FullScreen", 107, 131, 131, 25);
  Button_FullScreen->setText("Развернуть");
  CBox_Emul_Keyboard = Make<QComboBox>(Panel_Scale, "CBox_Emul_Keyboard", 26, 255, 271, 26);
  // In mode order. Mode 1 types F12 before the value and mode 2 the value
  // alone, so each item reads as what it types.
  CBox_Emul_Keyboard->addItems({"Не передавать", "<F12> зачение", "Только значение",
                                "значение <Enter>", "значение <Tab><Enter>",
                                "значение <Tab><Space>"});
  Label_KeyWay = Make<QLabel>(Panel_Scale, "Label_KeyWay", 26, 287, 600, 20);
  Check_EDisplay = Make<QCheckBox>(Panel_Scale, "Check_EDisplay", 234, 176, 16, 17);
  Check_EDisplay->setToolTip("Только в свернутом виде главного окна");

  const QFont panelFont = DesignFont(15, true);
  for (const LabelPlace& place : labels) {
    place.label->setFont(panelFont);
    SetColors(place.label, clYellow, &clBlue);
  }
  Check_EDisplay->setFont(panelFont);
  SetColors(Check_EDisplay, clYellow, &clBlue);
  Label_KeyWay->setFont(DesignFont(11, true));
  SetColors(Label_KeyWay, clYellow, &clBlue);
  Button_FullScreen->setFont(panelFont);
  // The panel's blue under the yellow caption: a contrast of 8 to 1.
  PaintFace(Button_FullScreen, clBlue, clYellow, false);

  for (QWidget* control : SettingsControls()) control->hide();
}

// The lists take their font and colours when the panel first opens: each
// list makes its drop-down for them and lays out its items, which would hold
// the window's first paint up by some 10 ms.
void MainWindow::StyleSettingsLists() {
  if (settingsListsStyled_) return;
  settingsListsStyled_ = true;
  const QFont panelFont = DesignFont(15, true);
  for (QComboBox* list : {static_cast<QComboBox*>(ColorBox_Label),
                          static_cast<QComboBox*>(ColorBox_Font), CBox_FontSize,
                          CBox_Emul_Keyboard}) {
    list->setFont(panelFont);
    SetColors(list, clBlack);
  }
}

void MainWindow::BuildMakerBlock() {
  GroupBox_Name = Make<QGroupBox>(this, "GroupBox_Name", 397, 417, 444, 124);
  Image1 = Make<QLabel>(GroupBox_Name, "Image1", 349, 25, 60, 59);
  Image1->setPixmap(ProgramPixmap(59));
  Image1->adjustSize();
  Label1 = Make<QLabel>(GroupBox_Name, "Label1", 31, 13, 143, 36);
  Label1->setText("TORVEL");
  Label1->setFont(DesignFont(30, true));
  Label2 = Make<QLabel>(GroupBox_Name, "Label2", 31, 54, 198, 21);
  Label2->setText("Весы и весовые терминалы");
  Label2->setFont(DesignFont(17));
  Label4 = Make<QLabel>(GroupBox_Name, "Label4", 31, 78, 181, 17);
  Label4->setText("Дисплей веса для ПК");
  Label4->setFont(DesignFont(14));
  Label3 = Make<QLabel>(GroupBox_Name, "Label3", 31, 98, 235, 18);
  Label3->setText("scale-display " SCALE_DISPLAY_VERSION);
  Label3->setFont(DesignFont(15));
  SetColors(Label3, palette().color(QPalette::Link));
  for (QLabel* label : {Label1, Label2, Label4, Label3}) label->adjustSize();
}

void MainWindow::ConnectHandlers() {
  connect(Button_Connect, &QToolButton::clicked, this, &MainWindow::Button_ConnectClick);
  connect(COMPortName, &QComboBox::activated, this, &MainWindow::COMPortNameChange);
  connect(Panel_COM, &CaptionPanel::clicked, this, &MainWindow::Panel_COMClick);
  connect(SpeedButton_PRT, &QToolButton::clicked, this, &MainWindow::SpeedButton_PRTClick);
  connect(SpeedButton1, &QToolButton::clicked, this, &MainWindow::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &MainWindow::SpeedButton2Click);
  connect(Panel_Scale, &CaptionPanel::clicked, this, &MainWindow::Panel_ScaleClick);
  connect(Panel_Scale, &CaptionPanel::doubleClicked, this, &MainWindow::Panel_ScaleDblClick);
  connect(Label_StartHelp, &ClickLabel::clicked, this, &MainWindow::Panel_ScaleClick);
  connect(Label_StartHelp, &ClickLabel::doubleClicked, this, &MainWindow::Panel_ScaleDblClick);
  connect(ColorBox_Label, &ColorBox::colorPicked, this, &MainWindow::ColorBox_LabelSelect);
  connect(ColorBox_Font, &ColorBox::colorPicked, this, &MainWindow::ColorBox_FontSelect);
  connect(CBox_FontSize, &QComboBox::activated, this, &MainWindow::CBox_FontSizeSelect);
  connect(CBox_Emul_Keyboard, &QComboBox::activated, this, &MainWindow::CBox_Emul_KeyboardSelect);
  connect(Check_EDisplay, &QCheckBox::clicked, this, &MainWindow::Check_EDisplayClick);
  connect(Button_FullScreen, &QPushButton::clicked, this, &MainWindow::Button_FullScreenClick);
  connect(ListBox_IP_Addr, &QListWidget::itemClicked, this, &MainWindow::ListBox_IP_AddrClick);
  connect(SpeedButton_IP_Addr, &QToolButton::clicked, this, &MainWindow::SpeedButton_IP_AddrClick);
  connect(Label_UDP_Port, &ClickLabel::clicked, this, &MainWindow::Label_UDP_PortClick);
  connect(Edit_UDP_Port, &QLineEdit::editingFinished, this, &MainWindow::Edit_UDP_PortExit);
}

// ---- The hand-off from the engine ----

// The effects wait in one queue and are carried out together, as soon as
// this thread wakes: a scale changing its weight a hundred times a second
// wakes it once for all that came meanwhile, never once an effect, and a
// weight on its own is shown at once. The panel paints at its own pace.
void MainWindow::Post(std::function<void()> effect) {
  bool wake = false;
  {
    std::lock_guard lock(effectsMutex_);
    effects_.push_back(std::move(effect));
    wake = !drainPosted_;
    drainPosted_ = true;
  }
  if (wake) QMetaObject::invokeMethod(this, &MainWindow::RunPendingEffects, Qt::QueuedConnection);
}

void MainWindow::RunPendingEffects() {
  // One at a time from the queue: an effect that runs an event loop of its
  // own (a message box) lets the later ones go on from there, in order.
  for (;;) {
    std::function<void()> effect;
    {
      std::lock_guard lock(effectsMutex_);
      if (effects_.empty()) {
        drainPosted_ = false;
        return;
      }
      effect = std::move(effects_.front());
      effects_.pop_front();
    }
    effect();
  }
}

void MainWindow::KeepDrainingMeanwhile() {
  bool waiting = false;
  {
    std::lock_guard lock(effectsMutex_);
    waiting = !effects_.empty();
    drainPosted_ = waiting;
  }
  if (waiting) QMetaObject::invokeMethod(this, &MainWindow::RunPendingEffects, Qt::QueuedConnection);
}

void MainWindow::ShowReading(const Reading& reading) {
  Post([this, reading] {
    const std::string text = PanelText(reading);
    panel_.PanelScale = text;
    Panel_Scale->setCaption(Text(text));
    // A scale was chosen: the panel speaks for itself now.
    if (noSerialPortShown_ && !text.empty()) Label_StartHelp->hide();
  });
}

void MainWindow::SetCaption(Control control, const std::string& text) {
  Post([this, control, caption = Text(text)] {
    panel_.Caption(control) = caption.toStdString();
    switch (control) {
      case Control::Panel_Scale: Panel_Scale->setCaption(caption); break;
      case Control::Label_Zero:
        Label_Zero->setText(caption);
        Label_Zero->adjustSize();
        break;
      case Control::Label_Net:
        Label_Net->setText(caption);
        Label_Net->adjustSize();
        break;
      case Control::SpeedButton_PRT: SpeedButton_PRT->setText(caption); break;
    }
  });
}

void MainWindow::ShowStatus(uint8_t status) {
  Post([this, status] { ApplyStatus(status); });
}

void MainWindow::ShowScaleButtons(bool show) {
  Post([this, show] { ApplyScaleButtons(show); });
}

void MainWindow::ShowNetControls(bool show) {
  Post([this, show] { ApplyNetControls(show); });
}

void MainWindow::FitPanelFont() {
  Post([this] { ApplyPanelFonts(); });
}

void MainWindow::ShowPopupWeight(const std::string& text, int32_t top, int32_t left) {
  Post([this, caption = Text(text), top, left] { popup_.ShowPopupWeight(caption, top, left); });
}

void MainWindow::SetScaleList(const std::vector<std::string>& items) {
  Post([this, items] {
    ListBox_IP_Addr->clear();
    for (const std::string& item : items) ListBox_IP_Addr->addItem(Text(item));
  });
}

void MainWindow::SelectScaleListItem(int32_t index) {
  Post([this, index] { ListBox_IP_Addr->setCurrentRow(index); });
}

void MainWindow::MoveFocusOut() {
  Post([this] { Edit_FocusOut->setFocus(); });
}

// A modal box runs an event loop of its own, so it is only ever opened from
// the queue, never inside an engine call; the effects after it go on
// meanwhile.
void MainWindow::ShowMessage(const std::string& caption, const std::string& text,
                             const std::string& detail) {
  Post([this, caption = Text(caption), text = Text(text), detail = Text(detail)] {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setObjectName("MessageBox");
    // The cause, behind the box's details button.
    if (!detail.isEmpty()) box.setDetailedText(detail);
    KeepDrainingMeanwhile();
    box.exec();
  });
}

void MainWindow::ShowConnection(bool connected) {
  Post([this, connected] { ApplyConnection(connected); });
}

void MainWindow::ShowIntegrationStatus(const std::string& text) {
  Post([this, status = Text(text)] {
    const QString title = QString::fromUtf8(WindowTitle);
    setWindowTitle(status.isEmpty() ? title : title + "   —   " + status);
    trayToolTip_ = status;
    if (trayIcon_) trayIcon_->setToolTip(status);
  });
}

// ---- Start-up and the life of the window ----

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void MainWindow::FormShow() {
  if (firstShowDone_) return;
  firstShowDone_ = true;
  InitMainWindow();
  RunPendingEffects();
}

void MainWindow::InitMainWindow() {
  Label_Ver->setToolTip(VersionHintText);
  Label_StartHelp->setText(StartHelpText);
  COMPortName->setPlaceholderText("   Недоступно");
  Panel_COM->setCaption("Недоступно");

  station_->Start();
  for (const PortEntry& entry : station_->Ports().Entries)
    COMPortName->addItem(Text(entry.Text), entry.Number);
  COMPortName->setEnabled(station_->PortFound());
  COMPortName->setCurrentIndex(station_->Ports().Chosen);
  Panel_COM->setCaption(Text(station_->PortText()));

  Edit_UDP_Port->setText(QString::number(station_->NetPortNumber()));
  const int32_t mode = station_->EmulKey();
  CBox_Emul_Keyboard->setCurrentIndex(mode >= 0 && mode <= 5 ? mode : -1);
  StartKeyboardEmulation();
}

void MainWindow::Timer_StartComTimer() {
  const bool toNotificationArea = station_->Tick();
  // A message of a failed automatic connection is closed by the user first.
  RunPendingEffects();
  if (toNotificationArea) setWindowState(windowState() | Qt::WindowMinimized);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  FormResize();
  // Back on screen. A window manager withdraws the window hidden for the
  // notification area and reports it as no longer minimised: that is no
  // return, and leaving would hide the tray icon, the only way back.
  if (!(windowState() & Qt::WindowMinimized) && isVisible()) LeaveNotificationArea();
}

void MainWindow::FormResize() {
  const QSize outer = frameGeometry().size();
  const WindowLayout layout = FormLayout(outer.width(), outer.height(), station_->FullScreen(),
                                         station_->LabelOff());
  Panel_Scale->resize(layout.panelWidth, layout.panelHeight);
  Label_StartHelp->resize(layout.helpWidth, layout.helpHeight);
  Label_Ver->move(layout.versionLeft, Label_Ver->y());
  Label_Ver->setVisible(layout.versionVisible);
  Panel_Button_1->move(Panel_Button_1->x(), layout.buttonPanelsTop);
  Panel_Button_2->move(Panel_Button_2->x(), layout.buttonPanelsTop);
  SpeedButton_IP_Addr->move(SpeedButton_IP_Addr->x(), layout.scaleListButtonTop);
  ListBox_IP_Addr->move(ListBox_IP_Addr->x(), layout.scaleListTop);
  Label_UDP_Port->move(Label_UDP_Port->x(), layout.portLabelTop);
  Edit_UDP_Port->move(Edit_UDP_Port->x(), layout.portEditTop);
  GroupBox_Name->move(layout.makerLeft, layout.makerTop);
  GroupBox_Name->setVisible(layout.makerVisible);
  ApplyPanelFonts();
  Edit_FocusOut->move(layout.focusOutLeft, Edit_FocusOut->y());
  if (windowState() & Qt::WindowMinimized) MinimizeToTray();
}

void MainWindow::ApplyPanelFonts() {
  const PanelFonts fonts = FitPanelFonts(Panel_Scale->width(), Panel_Scale->height(),
                                         Panel_Scale->y(), CBox_FontSize->currentIndex(),
                                         station_->TextIndicators());
  QFont digits = Panel_Scale->font();
  digits.setPixelSize(std::max(1, PointsToPixels(fonts.panelPoints)));
  Panel_Scale->setFont(digits);
  for (QLabel* indicator : {Label_Zero, Label_Net}) {
    QFont font = indicator->font();
    font.setPixelSize(std::max(1, PointsToPixels(fonts.indicatorPoints)));
    indicator->setFont(font);
    indicator->adjustSize();
  }
  QFont help = Label_StartHelp->font();
  help.setPixelSize(std::max(1, PointsToPixels(fonts.helpPoints)));
  Label_StartHelp->setFont(help);
  Label_Zero->move(Label_Zero->x(), fonts.zeroTop);
  Label_Net->move(Label_Net->x(), fonts.netTop);
}

void MainWindow::ApplyStatus(uint8_t status) {
  panel_.ApplyStatus(status);
  if (!(status & StatusStable)) Edit_FocusOut->clear();
  Label_Zero->setText(Text(panel_.LabelZero));
  Label_Zero->adjustSize();
  Label_Zero->setVisible(panel_.LabelZeroVisible);
  Label_Net->setText(Text(panel_.LabelNet));
  Label_Net->adjustSize();
  Label_Net->setVisible(panel_.LabelNetVisible);
}

void MainWindow::ApplyScaleButtons(bool show) {
  const bool visible = show && !station_->FullScreen();
  Panel_Button_1->setVisible(visible);
  Panel_Button_2->setVisible(visible);
}

void MainWindow::ApplyNetControls(bool show) {
  const bool visible = station_->NetControlsVisible(show);
  for (QWidget* control : std::initializer_list<QWidget*>{ListBox_IP_Addr, SpeedButton_IP_Addr,
                                                          Label_UDP_Port, Edit_UDP_Port})
    control->setVisible(visible);
}

void MainWindow::ApplyConnection(bool connected) {
  Button_Connect->setText(connected ? "Отключить" : "Подключить");
  Panel_COM->setVisible(!connected);
  COMPortName->hide();
  SpeedButton_PRT->setVisible(connected);
  // Without any serial port the network link was taken for want of another:
  // the help text's place says so, as the panel stays blank until a scale
  // is chosen.
  noSerialPortShown_ =
      connected && station_->NetworkLinkChosen() && !station_->SerialPortFound();
  Label_StartHelp->setText(noSerialPortShown_ ? NoSerialPortText : StartHelpText);
  Label_StartHelp->setVisible(!connected || noSerialPortShown_);
}

void MainWindow::MinimizeToTray() {
  inNotificationArea_ = true;
  station_->SetInNotificationArea(true);
  // Without a notification area the window stays on the task bar, minimised,
  // or the user could never bring it back.
  if (!trayAvailable_) return;
  hide();
  TrayIcon().show();
}

void MainWindow::SetTrayAvailable(bool available) {
  trayAvailable_ = available;
  trayWatch_.reset();
}

void MainWindow::LookForNotificationArea() {
  if (trayAvailable_ || !NotificationAreaPresent()) return;
  trayAvailable_ = true;
  trayWatch_.reset();
  // Minimised onto the task bar for want of one: into it now.
  if (inNotificationArea_) MinimizeToTray();
}

QSystemTrayIcon& MainWindow::TrayIcon() {
  if (!trayIcon_) {
    trayIcon_ = std::make_unique<QSystemTrayIcon>(ProgramIcon());
    trayIcon_->setObjectName("TrayIcon");
    trayIcon_->setToolTip(trayToolTip_);
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason) { TrayIconClick(); });
  }
  return *trayIcon_;
}

void MainWindow::TrayIconClick() {
  // Start_Tray minimised the window and hid it at once, before any window
  // manager saw it minimised: shown in that state it would come up
  // iconified, and only a second click would bring it back. Its state is
  // set first, so that it is shown maximised; a window minimised on the
  // task bar before it went into the notification area still carries the
  // hint to start iconic, which that first step would show it with.
  ClearIconicHint(*this);
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
  show();
  raise();
  activateWindow();
  LeaveNotificationArea();
}

void MainWindow::LeaveNotificationArea() {
  if (!inNotificationArea_) return;
  inNotificationArea_ = false;
  if (trayIcon_) trayIcon_->hide();
  station_->SetInNotificationArea(false);
}

// ---- Connection and port ----

void MainWindow::Button_ConnectClick() {
  station_->ToggleConnection();
  RunPendingEffects();
  ShowSettingsPanel(false);
}

void MainWindow::COMPortNameChange() {
  Panel_COM->setCaption(Text(station_->ChoosePort(COMPortName->currentIndex())));
  Panel_COM->show();
  COMPortName->hide();
}

void MainWindow::Panel_COMClick() {
  Panel_COM->hide();
  COMPortName->show();
  station_->CancelAutomaticConnection();
}

void MainWindow::SpeedButton_PRTClick() {
  station_->NextProtocol();
  RunPendingEffects();
}

void MainWindow::SpeedButton1Click() { station_->Zero(); }

void MainWindow::SpeedButton2Click() { station_->Tare(); }

// ---- The settings panel ----

void MainWindow::Panel_ScaleDblClick() { ShowSettingsPanel(!ColorBox_Label->isVisible()); }

void MainWindow::Panel_ScaleClick() {
  if (ColorBox_Label->isVisible()) ShowSettingsPanel(false);
}

// What the settings panel shows over the weight, and hides with it.
std::array<QWidget*, 13> MainWindow::SettingsControls() const {
  return {ColorBox_Label,      ColorBox_Font,      Label_Color_1,     Label_Color_2,
          Label_FontSize,      CBox_FontSize,      Button_FullScreen, Label_FullScreen,
          Label_Emul_Keyboard, CBox_Emul_Keyboard, Label_EDisplay,    Check_EDisplay,
          Label_KeyWay};
}

void MainWindow::ShowSettingsPanel(bool show) {
  if (show) {
    StyleSettingsLists();
    if (station_->Connected()) Button_ConnectClick();
    station_->CancelAutomaticConnection();
    Label_StartHelp->hide();
    ColorBox_Label->setCurrentColor(Panel_Scale->backgroundColor());
    ColorBox_Font->setCurrentColor(Panel_Scale->textColor());
    Check_EDisplay->setChecked(station_->PopupWanted());
  }
  for (QWidget* control : SettingsControls()) control->setVisible(show);
  // Said only of an emulation that is on.
  Label_KeyWay->setVisible(show && !Label_KeyWay->text().isEmpty() && station_->EmulKey() != 0);
}

void MainWindow::StartKeyboardEmulation() {
  if (!startKeyboard_ || station_->EmulKey() == 0) return;
  const KeyboardStart start = startKeyboard_();
  Label_KeyWay->setText(Text(start.way));
  if (start.warning.empty() || keyboardWarned_) return;
  keyboardWarned_ = true;
  // Not modal: the exchange and the window go on while it is read.
  auto* box = new QMessageBox(QMessageBox::Warning, "Эмуляция клавиатуры", Text(start.warning),
                              QMessageBox::Ok);
  box->setObjectName("KeyboardWarning");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

void MainWindow::ColorBox_LabelSelect(const QColor& color) {
  Panel_Scale->setColors(color, Panel_Scale->textColor());
  ShowSettingsPanel(false);
}

void MainWindow::ColorBox_FontSelect(const QColor& color) {
  Panel_Scale->setColors(Panel_Scale->backgroundColor(), color);
  for (QWidget* control : std::initializer_list<QWidget*>{
           Label_Zero, Label_Net, Label_Color_1, Label_Color_2, Label_FontSize, Label_FullScreen,
           Label_Emul_Keyboard, Label_EDisplay, Check_EDisplay, Label_KeyWay})
    SetColors(control, color);
  ShowSettingsPanel(false);
}

void MainWindow::CBox_FontSizeSelect() {
  ShowSettingsPanel(false);
  ApplyPanelFonts();
}

void MainWindow::CBox_Emul_KeyboardSelect(int index) {
  station_->SetEmulKey(index);
  StartKeyboardEmulation();
  ShowSettingsPanel(false);
}

void MainWindow::Check_EDisplayClick() {
  station_->SetPopupWanted(Check_EDisplay->isChecked());
  ShowSettingsPanel(false);
}

void MainWindow::Button_FullScreenClick() {
  const bool fullScreen = !station_->FullScreen();
  station_->SetFullScreen(fullScreen);
  Button_FullScreen->setText(fullScreen ? "Свернуть" : "Развернуть");
  FormResize();
  RunPendingEffects();
  ShowSettingsPanel(false);
}

// ---- The network scale list ----

void MainWindow::ListBox_IP_AddrClick() {
  station_->ChooseScale(ListBox_IP_Addr->currentRow());
  RunPendingEffects();
}

void MainWindow::SpeedButton_IP_AddrClick() {
  station_->SearchScales();
  RunPendingEffects();
}

void MainWindow::Label_UDP_PortClick() {
  if (Edit_UDP_Port->isEnabled()) {
    Edit_UDP_PortExit();
  } else {
    Edit_UDP_Port->setEnabled(true);
    Edit_UDP_Port->setFocus();
  }
}

void MainWindow::Edit_UDP_PortExit() {
  Edit_UDP_Port->setEnabled(false);
  station_->CommitNetPort(Edit_UDP_Port->text().toStdString());
}

}  // namespace scale
