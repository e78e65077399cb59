// wrightdemo: the start-up of the demo program. It reads no command line and no settings;
// it works in the current directory.
#include <QApplication>

#include "demo/application.h"
#include "demo/unit1.h"

int main(int, char** argv) {
  // Only the program name goes to Qt, so no option on the command line changes anything.
  int argc = 1;
  char* args[] = {argv[0], nullptr};
  QApplication app(argc, args);
  demo::InitApplication(app);
  demo::TForm1 form1;
  form1.show();
  return app.exec();
}
