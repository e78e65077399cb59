CREATE TABLE Shipment
(
  ShipNo INTEGER NOT NULL,
  Sent TIMESTAMP,
  Boxes SMALLINT NOT NULL DEFAULT 1,
  Priority INTEGER DEFAULT "3",
  Carrier VARCHAR(20) DEFAULT "post",
  PRIMARY KEY (ShipNo),
  CHECK (Boxes > 1 AND Boxes < 99),
  CHECK (Priority < 9)
);
