// QMX4800DS: the TANGO device server of QMX4800 units (device class QMX4800).
//   QMX4800DS <instance> [-file=<database file>] [-ORBendPoint giop:tcp:<addr>:<port>]

#include <tango.h>

#include "tango/QMX4800.h"

namespace {

// Events the publisher keeps per subscriber before it drops (ZeroMQ's high-
// water mark, counted in messages). At the device's top rate one device
// pushes about 80 blocks of at most 1 MiB and 210 channel events a second, so
// 5,000 give a subscriber that keeps up on average more than 15 s of slack.
constexpr Tango::DevLong kPublisherHighWater = 5000;

}  // namespace

// libtango calls the server's class factory through its own symbol table:
// this definition must be visible from the executable.
__attribute__((visibility("default"))) void Tango::DServer::class_factory() {
  add_class(qmx::tango::QMX4800Class::init("QMX4800"));
}

int main(int argc, char* argv[]) {
  try {
    Tango::Util* tg = Tango::Util::init(argc, argv);
    tg->set_ds_event_buffer_hwm(kPublisherHighWater);
    tg->server_init(false);
    std::cout << "Ready to accept request" << std::endl;
    tg->server_run();
    tg->server_cleanup();
  } catch (const std::bad_alloc&) {
    std::cerr << "QMX4800DS: out of memory" << std::endl;
    return 1;
  } catch (const CORBA::Exception& e) {
    Tango::Except::print_exception(e);
    return 1;
  }
  return 0;
}
