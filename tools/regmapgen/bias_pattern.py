"""Map families of the ZR1-generation bias FPGAs: pattern presets, their extra checks, composites whose
constructor is a function of its own, and composites a head builds more than once under one name.

regmapgen.py calls four hooks:
  apply_pattern(head, kind, where)   -> the [map]/[composite] table with the pattern's defaults filled in
  check(model, head, where)          -> the pattern's own checks of a built model
  emit_in_class(emitter)             -> declarations inside a composite class
  emit_after_class(emitter)          -> out-of-class definitions after it

Keys this module adds to a description:
  pattern = "zr1-bias-leaf"        leaf maps: every id given as data (key "explicit"), a read-only
                                   register answers to 0x80 + id, versions empty
  pattern = "zr1-bias-composite"   composites: members must end inside a 0x200-byte FPGA space
  constructor = "function"         composite: the five-argument constructor is one out-of-line function
                                   (not inlined into the builder), with the same result as in place
  instances = ["", "_2nd"]         composite: name suffixes of the instances a head builds; gives
                                   kInstanceCount and registrationName(port, instance, out, status),
                                   which writes "rf<port>_<default name><suffix>"
"""

PATTERNS = {
    "zr1-bias-leaf": {"kind": "map", "defaults": {"key": "explicit", "readonly_view": "write", "version": ""}},
    "zr1-bias-composite": {"kind": "composite", "defaults": {"span": 0x200}},
}

CONSTRUCTORS = ("inplace", "function")


class PatternError(Exception):
    pass


def apply_pattern(head, kind, where):
    """Fills in the pattern's defaults; keys the description gives itself win."""
    name = head.get("pattern")
    if name is None:
        return head
    preset = PATTERNS.get(name)
    if preset is None:
        raise PatternError(f"{where}: unknown pattern '{name}'")
    if preset["kind"] != kind:
        raise PatternError(f"{where}: pattern '{name}' is for a {preset['kind']}, not a {kind}")
    merged = dict(preset["defaults"])
    merged.update(head)
    return merged


def settings(head, kind, where):
    """The composite settings this module owns: (constructor kind, instance suffixes)."""
    constructor = head.get("constructor", "inplace")
    if constructor not in CONSTRUCTORS:
        raise PatternError(f"{where}: constructor must be one of {', '.join(CONSTRUCTORS)}")
    instances = head.get("instances", [])
    if (constructor != "inplace" or instances) and kind != "composite":
        raise PatternError(f"{where}: constructor and instances belong to composites")
    seen = set()
    for suffix in instances:
        if not isinstance(suffix, str) or (suffix and not suffix.replace("_", "a").isalnum()):
            raise PatternError(f"{where}: instance suffix '{suffix}' is not a name part")
        if suffix in seen:
            raise PatternError(f"{where}: instance suffix '{suffix}' given twice")
        seen.add(suffix)
    return constructor, list(instances)


def check(m, head, where):
    """The bias pattern's own rules: in these maps every write-only field of a register with two
    layouts is a pulse the FPGA acts on, and every id is a 24-bit datum."""
    if head.get("pattern") != "zr1-bias-leaf":
        return
    for reg in m.registers:
        if reg.key >= 1 << 24:
            raise PatternError(f"{where}: {reg.name}: id 0x{reg.key:X} is wider than 24 bits")
        if reg.access != "rw":
            continue
        two_layouts = any(f.layouts != {"W", "R"} for f in reg.type.fields)
        for f in reg.type.fields:
            if two_layouts and f.layouts == {"W"} and not f.pulse:
                raise PatternError(f"{where}: {reg.name}.{f.name}: a write-only field of a two-layout "
                                   "register must be a pulse")


def emit_in_class(e):
    m = e.m
    if m.kind != "composite":
        return
    if m.instances:
        e.w("    // Instances a head builds of this composite, told apart by a suffix of their registration name.")
        e.w(f"    static constexpr u32 kInstanceCount = {len(m.instances)};")
        e.w("    static constexpr const char* kInstanceSuffixes[kInstanceCount] = {" +
            ", ".join(f'"{s}"' for s in m.instances) + "};")
        e.w("    // \"rf<port>_<default name><suffix>\"; an instance past the last gives -52005.")
        e.w("    static bool registrationName(u32 port, u32 instance, arm::tNameBuffer& out, nQOAPALS100::tStatus& status) {")
        e.w("        if (status.isFatal()) return false;")
        e.w("        if (instance >= kInstanceCount) {")
        e.w("            arm::refuseId(status);")
        e.w("            return false;")
        e.w("        }")
        e.w("        char digits[11];")
        e.w("        u32 count = 0;")
        e.w("        do {")
        e.w("            digits[count++] = static_cast<char>('0' + port % 10);")
        e.w("            port /= 10;")
        e.w("        } while (port != 0);")
        e.w("        u32 length = 0;")
        e.w("        auto put = [&](char c) {")
        e.w("            if (length < arm::kMaxRegistrationName) out.text[length] = c;")
        e.w("            ++length;")
        e.w("        };")
        e.w("        put('r');")
        e.w("        put('f');")
        e.w("        while (count != 0) put(digits[--count]);")
        e.w("        put('_');")
        e.w("        for (const char* p = kDefaultName; *p != '\\0'; ++p) put(*p);")
        e.w("        for (const char* p = kInstanceSuffixes[instance]; *p != '\\0'; ++p) put(*p);")
        e.w("        if (length > arm::kMaxRegistrationName) {")
        e.w("            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);")
        e.w("            out.text[0] = '\\0';")
        e.w("            return false;")
        e.w("        }")
        e.w("        out.text[length] = '\\0';")
        e.w("        return true;")
        e.w("    }")
        e.w()


def constructor_is_function(m):
    return m.kind == "composite" and m.constructor == "function"


def emit_after_class(e):
    m = e.m
    if not constructor_is_function(m):
        return
    T = m.template_name
    e.w()
    e.w("// The composite's constructor, one function for every builder rather than inlined at each.")
    e.w("template <typename TAccessor>")
    e.w(f"[[gnu::noinline]] {T}<TAccessor>::{T}(TAccessor* mapAccessor, nQOAPALS100::tStatus& status, u32 base, u32 offset,")
    e.w("                                       u32 size)")
    e.w(f"    : {T}(mapAccessor, arm::tWindow{{base, offset, size}}) {{")
    e.w("    (void)status;")
    e.w("}")
