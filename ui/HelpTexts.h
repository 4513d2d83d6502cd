#pragma once

namespace scale {

// The scales the display speaks to, on Label_StartHelp.
inline constexpr const char* StartHelpText =
    " === Поддерживаемые протоколы весов COM =======\n"
    "\n"
    "   *   Настольные весы серии \t\tDQ-E (Протокол 2 и 3)\n"
    "   *   Товарные весы серии \t\tGH-L/N (Протокол 2)\n"
    "   *   Лабораторные весы серии \tZL  (Протокол текст)\n"
    "   *   Весовые платформы \t\tP7 (Протокол P7)\n"
    "\n"
    "\n"
    " === Поддерживаемые протоколы весов ETHERNET ===\n"
    "\n"
    "   *   Печатающие весы (On Line)\tLBX (LBX-Q)\n"
    "   *   Терминал-Регистратор \t\tG1, G2, G3, G4\n";

// In the help text's place while the network link is in use because no
// serial port was found, until a scale is chosen.
inline constexpr const char* NoSerialPortText = "COM порт не найден, выбран Ethernet";

// The same list, without protocols, as the hint of Label_Ver.
inline constexpr const char* VersionHintText =
    " === Поддерживаемые протоколы весов COM =======\n"
    "\n"
    "   *   Настольные весы серии DQ-E\n"
    "   *   Товарные весы серии GH-L/N\n"
    "   *   Лабораторные весы серии ZL\n"
    "   *   Весовые платформы P7\n"
    "\n"
    "\n"
    " === Поддерживаемые протоколы весов ETHERNET ===\n"
    "\n"
    "   *   Печатающие весы LBX (LBX-Q)\n"
    "   *   Терминал-Регистратор G1, G2, G3, G4\n";

}  // namespace scale
