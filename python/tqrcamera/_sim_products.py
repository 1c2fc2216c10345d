"""Virtual cameras for TQR_SIM: product IDs or sensor names, as tqrcap --sim.

One product per sensor, the first model listed for it; the same table as
tqrcap's (the tests check that both agree and that each product reports its
sensor).
"""

SENSOR_PRODUCTS = {
    "IMX585": 0x5850, "IMX662": 0x6620, "IMX664": 0x6640, "IMX678": 0x6780,
    "IMX462": 0x4620, "IMX178": 0x1780, "AR0130": 0x1302, "IMX455": 0x4554,
    "IMX533": 0x5330, "IMX571": 0x5714, "IMX294": 0x2944, "IMX183": 0x1830,
    "IMX174": 0x1740, "IMX224": 0x2242, "IMX429": 0x4291, "IMX432": 0x4321,
    "IMX568": 0x5681, "IMX464": 0x4640, "IMX492": 0x2945, "IMX290": 0x2901,
    "IMX249": 0x2493,
}


def parse_product(item):
    """A product ID from "0x5850", "22608" or a sensor name ("imx585")."""
    text = str(item).strip()
    try:
        value = int(text, 16) if text.lower().startswith("0x") else int(text, 10)
    except ValueError:
        value = SENSOR_PRODUCTS.get(text.upper())
        if value is None:
            raise ValueError(f"unknown product '{text}': give a product ID (0x5850) "
                             f"or a sensor name ({', '.join(SENSOR_PRODUCTS)})") from None
    if not 0 <= value <= 0xFFFF:
        raise ValueError(f"product ID {text} outside 0..0xFFFF")
    return value


def parse_products(text):
    """Product IDs of a comma-separated list, as TQR_SIM holds it."""
    return [parse_product(item) for item in text.split(",")]
