// The shell's sources join the UI library here.
namespace qox::app {}
