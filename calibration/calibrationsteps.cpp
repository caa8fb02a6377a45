// The calibration branches of the main window's exchange engine.
#include "calibration/outputcalibration.h"
#include "calibration/tform2.h"
#include "main/tform1.h"
#include "platform/dialogs.h"
#include "platform/numbers.h"
#include "platform/screencursor.h"
#include "platform/timer.h"
#include "ui_tform1.h"

namespace {

// Shown at the end of all three calibration kinds: calibrationResultStep() uses it for the input
// and the cold junction, OutputCalibrationStep() for the output.
const QString kSuccess = QStringLiteral("Калибровка завершена успешно!");
const QString kBadReading =
    QStringLiteral("Введено недопустимое значение числа,\nповторите калибровку");
const QString kReadingPrompt = QStringLiteral("Введите измеренное значение выхода");

} // namespace

// Shared by the input page, the cold-junction page and the factory reset:
// step 0 acknowledges the command, step 1 judges the result of "$0".
static void calibrationResultStep(TForm1 &form, const QString &payload, bool &failed,
                                  const QString &failureText) {
    switch (form.step) {
    case 0:
        // The step moves on before the command goes out, so the next call judges the reply to this
        // command instead of sending it again.
        form.step = 1;
        form.Timer->setInterval(500);
        form.SendCommand(Komanda10[kReadResult]);
        break;
    case 1:
        // Just the exact text "00" is success; an empty or longer payload counts as a failure.
        if (payload == QLatin1String("00")) {
            ScreenCursor::setDefault();
            ShowMessage(kSuccess);
            break;
        }
        // Set before the throw, which leaves the function at once. The reference leads to the
        // form's m_calibrationResultFailed, so the mark outlives the exception.
        failed = true;
        throw DeviceMessage{failureText};
    default:
        break;
    }
}

void TForm1::InputCalibrationStep(const QString &payload) {
    // The text is picked on each call but used in step 1 alone; an operation other than
    // opInputZero gets the gain wording.
    calibrationResultStep(*this, payload, m_calibrationResultFailed,
                          operation == opInputZero ? QStringLiteral("Ошибка калибровки нуля!")
                                                   : QStringLiteral("Ошибка калибровки усиления!"));
}

void TForm1::ColdJunctionCalibrationStep(const QString &payload) {
    calibrationResultStep(*this, payload, m_calibrationResultFailed,
                          operation == opColdJunctionZero
                              ? QStringLiteral("Ошибка калибровки нуля!")
                              : QStringLiteral("Ошибка калибровки усиления!"));
}

// One command goes out in each of steps 0 to 3. The minimum typed in step 0 and the maximum typed
// in step 1 give the coefficient, step 2 sends the offset, step 3 ends the calibration and step 4
// reports success.
void TForm1::OutputCalibrationStep() {
    const QChar separator = systemDecimalSeparator();
    switch (step) {
    case 0: {
        step = 1;
        const QString text = InputBox(QStringLiteral("Калибровка минимума выходного сигнала"),
                                      kReadingPrompt, QStringLiteral("0"));
        const auto reading = tryStrToFloat(text, separator);
        if (!reading)
            throw DeviceMessage{kBadReading};
        // Kept in a member because two later calls need it: step 1 for the coefficient and step 2
        // for the offset.
        outputCalMin = *reading;
        Komanda16[kDriveOutput].SetParams(QStringLiteral("CCD"));
        SendCommand(Komanda16[kDriveOutput]);
        break;
    }
    case 1: {
        step = 2;
        const auto type = OutputCalibration::outputType(ui->TipOut->itemIndex());
        // Saved here so that step 2 works with the same full scale even if the output selector has
        // been moved since.
        outputCalFullScale = type.fullScale;
        const QString text = InputBox(QStringLiteral("Калибровка максимума выходного сигнала"),
                                      kReadingPrompt, type.defaultText);
        const auto reading = tryStrToFloat(text, separator);
        if (!reading)
            throw DeviceMessage{kBadReading};
        // Readings that give no usable coefficient are as wrong as a text
        // that is not a number: nothing infinite or overlong is sent.
        const auto result = OutputCalibration::compute(outputCalMin, *reading, outputCalFullScale);
        if (!result)
            throw DeviceMessage{kBadReading};
        // The number is kept for step 2; the device gets its text form.
        outputCalCoefficient = result->coefficient;
        Komanda16[kWriteCoefficient].SetParams(result->coefficientText);
        SendCommand(Komanda16[kWriteCoefficient]);
        break;
    }
    case 2: {
        step = 3;
        const auto offset =
            OutputCalibration::offset(outputCalCoefficient, outputCalMin, outputCalFullScale);
        // The coefficient command has already gone out by now, so a refusal here stops between the
        // two writes.
        if (!offset)
            throw DeviceMessage{kBadReading};
        Komanda16[kWriteOffset].SetParams(QString::number(*offset));
        SendCommand(Komanda16[kWriteOffset]);
        break;
    }
    case 3:
        step = 4;
        SendCommand(Komanda16[kEndOutputCal]);
        break;
    case 4:
        ScreenCursor::setDefault();
        ShowMessage(kSuccess);
        // Form2 can be null. The flag is cleared because it is what makes FormClose() warn of an
        // unfinished calibration.
        if (Form2)
            Form2->outputCalPending = false;
        break;
    // No case of this method leads to step 10. It reports an unfinished calibration and clears the
    // same flag as a success does.
    case 10:
        ScreenCursor::setDefault();
        ShowMessage(QStringLiteral("Калибровка не завершена!"));
        if (Form2)
            Form2->outputCalPending = false;
        break;
    default:
        break;
    }
}
